// The end-to-end test's helper. With folders: indexes them with the core, as
// a re-index from the settings would, makes them the watched folders of the
// configuration and prints the number of files indexed. With --read FILE:
// prints the text the core recognises in an image (the test reads its
// screenshots with it).
#include "Config.h"
#include "Database.h"
#include "Indexer.h"
#include "OCREngine.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    using namespace kaviplex;
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER... | --read IMAGE\n";
        return 2;
    }
    const std::vector<std::string> folders(argv + 1, argv + argc);
    try {
        if (folders.size() == 2 && folders[0] == "--read") {
            OCREngine engine;
            std::cout << engine.extractText(folders[1]) << '\n';
            return 0;
        }
        auto db = std::make_shared<Database>(std::nullopt);
        Indexer indexer(db);
        const int indexed = asio::co_spawn(indexer.executor(), indexer.indexAll(folders), asio::use_future).get();
        AppConfig config = AppConfig::load();
        config.watchedDirectories = folders;
        config.save();
        std::cout << indexed << '\n';
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
