// Command-line tool over the object-storage client, for tests and manual
// checks against the fake store:
//   objstore_cli --endpoint URL --bucket B --key-id ID --secret-file F
//                [--ca PEM] [--date "RFC 1123 date"] [--resolve host:port:127.0.0.1]
//                put FILE OBJECT | get FILE OBJECT | head OBJECT | rm OBJECT | ls
// The secret is read from a file, never from the argument vector.
// Exit status: 0 success, 1 failure, 2 usage; head exits 0 present,
// 3 absent, 1 unknown.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "objstore/objstore.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: objstore_cli --endpoint URL --bucket B --key-id ID --secret-file F "
                 "[--ca PEM] [--date D] [--resolve E] put|get|head|rm|ls ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    objstore::ClientConfig config;
    std::vector<std::string> resolve;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--endpoint") {
            if (!value(config.endpoint)) return usage();
        } else if (arg == "--bucket") {
            if (!value(config.bucket)) return usage();
        } else if (arg == "--key-id") {
            if (!value(config.keyId)) return usage();
        } else if (arg == "--secret-file") {
            if (!value(v)) return usage();
            std::ifstream in(v, std::ios::binary);
            std::getline(in, config.secret);
        } else if (arg == "--ca") {
            if (!value(config.caFile)) return usage();
        } else if (arg == "--date") {
            if (!value(v)) return usage();
            objstore::testing::setFixedDate(v);
        } else if (arg == "--resolve") {
            if (!value(v)) return usage();
            resolve.push_back(v);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty()) return usage();
    if (!resolve.empty()) objstore::testing::setResolveOverride(resolve);
    if (!objstore::globalInit()) {
        std::fprintf(stderr, "objstore_cli: transport initialisation failed\n");
        return 1;
    }
    objstore::Client client(config);
    if (!client.configured()) {
        std::fprintf(stderr, "objstore_cli: the %s is not usable\n", client.configurationProblem().c_str());
        return 1;
    }
    const std::string& command = words[0];
    objstore::Result result;
    if (command == "put" && words.size() == 3) {
        result = client.putFile(words[1], words[2]);
    } else if (command == "get" && words.size() == 3) {
        result = client.getToFile(words[1], words[2]);
    } else if (command == "head" && words.size() == 2) {
        const auto presence = client.head(words[1], &result);
        std::printf("%s\n", presence == objstore::Presence::Present  ? "present"
                            : presence == objstore::Presence::Absent ? "absent"
                                                                     : "unknown");
        return presence == objstore::Presence::Present ? 0 : presence == objstore::Presence::Absent ? 3 : 1;
    } else if (command == "rm" && words.size() == 2) {
        result = client.remove(words[1]);
    } else if (command == "ls" && words.size() == 1) {
        std::vector<objstore::ObjectEntry> entries;
        result = client.list(entries);
        for (const auto& e : entries)
            std::printf("%s\t%s\t%s\n", e.key.c_str(), e.size.c_str(), e.lastModified.c_str());
    } else {
        return usage();
    }
    if (!result.ok()) {
        std::fprintf(stderr, "objstore_cli: %s failed: %s\n", command.c_str(), result.error.c_str());
        return 1;
    }
    return 0;
}
