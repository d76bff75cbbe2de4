#pragma once
// Sends standard output to /dev/null for as long as it lives, so that the
// lines a folder scan prints stay out of a benchmark's report.
namespace kaviplex::bench {

class QuietOutput {
public:
    QuietOutput();
    ~QuietOutput();
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int saved_;
};

}  // namespace kaviplex::bench
