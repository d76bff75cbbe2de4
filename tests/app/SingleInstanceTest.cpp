#include "platform/SingleInstance.h"

#include "TestSupport.h"
#include "platform/ApplicationId.h"

#include <filesystem>
#include <memory>

namespace kaviplex::test {
namespace {

// Without a session bus: the lock file in the runtime folder. flock locks
// belong to an open file, so two instances in one process exclude each other
// as two processes would.
class SingleInstanceWithoutBus : public ::testing::Test {
protected:
    TempDir runtime_;
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    ScopedEnv noBus_{"DBUS_SESSION_BUS_ADDRESS", ""};
};

TEST_F(SingleInstanceWithoutBus, TheLockKeepsALaterLaunchOutUntilTheFirstEnds) {
    EXPECT_EQ(SingleInstance::lockPath().toStdString(),
              (runtime_.path() / (std::string(applicationId) + ".lock")).string());
    auto first = std::make_unique<SingleInstance>();
    EXPECT_EQ(first->claim(), SingleInstance::Claim::first);
    EXPECT_TRUE(std::filesystem::exists(SingleInstance::lockPath().toStdString()));

    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Claim::alreadyRuns);
    EXPECT_TRUE(second.problem().isEmpty()) << "nobody to ask is no problem";

    first.reset();
    SingleInstance third;
    EXPECT_EQ(third.claim(), SingleInstance::Claim::first) << "the lock ends with its holder";
}

TEST_F(SingleInstanceWithoutBus, ALockThatCannotBeMadeLetsTheLaunchRun) {
    std::filesystem::create_directory(SingleInstance::lockPath().toStdString());  // a folder in its place
    SingleInstance instance;
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::first);
}

}  // namespace
}  // namespace kaviplex::test
