// The end-to-end test's helper. With folders: indexes them with the core, as
// a re-index from the settings would, makes them the watched folders of the
// configuration and prints the number of files indexed. With --read FILE:
// prints the text the core recognises in an image (the test reads its
// screenshots with it). With --model: prints the embedding model file the
// core finds and loads, and fails when there is none (the installation test
// runs it against the installed library).
#include "Config.h"
#include "Database.h"
#include "EmbeddingModel.h"
#include "Indexer.h"
#include "OCREngine.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    using namespace kaviplex;
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER... | --read IMAGE | --model\n";
        return 2;
    }
    const std::vector<std::string> folders(argv + 1, argv + argc);
    try {
        if (folders.size() == 2 && folders[0] == "--read") {
            OCREngine engine;
            std::cout << engine.extractText(folders[1]) << '\n';
            return 0;
        }
        if (folders.size() == 1 && folders[0] == "--model") {
            const std::optional<std::string> path = EmbeddingModel::installedPath();
            if (!path || !EmbeddingModel::installed()) {
                std::cerr << argv[0] << ": no embedding model found\n";
                return 1;
            }
            std::cout << *path << '\n';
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
