// Object-storage client benchmark: putting and getting one large file through
// the fake object store on 127.0.0.1, with the client and with the curl
// command line sending the same signed PUT and GET (the benchmark makes the
// Date, Content-MD5 and Authorization headers with the client's building
// blocks and hands them to curl in a mode-0600 config file, never in the
// argument vector). Prints the medians of the repetitions and the ratios of
// throughputs client/curl (above 1: the client is faster).
//
//   objstore_bench [--size-mib N] [--reps N] [--keep-puts]
//
// The file is generated in a temporary folder at run time and removed at the
// end. PUTs go to the fake in its counting mode (it reads, digests and checks
// the body, then keeps only the size) unless --keep-puts is given, so the
// fake's disk writes do not weigh on either side; the GET object is a hard
// link of the generated file in the fake's folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_servers.h"
#include "objstore/objstore.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kEndpoint = "oss-bench.test";
const char* const kBucket = "orvexa-bench";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = ::read(fd, raw.data(), raw.size());
        (void)got;
        ::close(fd);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Pseudo-random content (xorshift), so nothing on the way can take a shortcut
// on zeros.
bool generateFile(const std::string& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> block((4 << 20) / sizeof(uint64_t));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    int64_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, block.size() * sizeof(uint64_t)));
        const char* p = reinterpret_cast<const char*>(block.data());
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, p + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(w);
        }
        left -= static_cast<int64_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Runs curl with only "-q -K <config>" on its argument vector; waits at most
// timeoutSeconds, then kills it. Its exit status, or -1.
int runCurl(const std::string& config, int timeoutSeconds) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) ::dup2(devnull, 0);
        char* const argv[] = {const_cast<char*>("curl"), const_cast<char*>("-q"),
                              const_cast<char*>("-K"), const_cast<char*>(config.c_str()), nullptr};
        ::execv(ORVEXA_CURL, argv);
        ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) break;
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "curl did not finish within %d s\n", timeoutSeconds);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Setup {
    int port = 0;
    std::string keyId;
    std::string secret;
    std::string workDir;
};

std::string bucketHost(const Setup& s) {
    return std::string(kBucket) + "." + kEndpoint + ":" + std::to_string(s.port);
}

// Writes a curl config for one signed request; the signature is made here as
// the client makes it. Returns the config path ("" on failure).
std::string curlConfig(const Setup& s, const std::string& verb, const std::string& object,
                       const std::string& contentMd5, const std::string& localFile) {
    const std::string contentType = verb == "PUT" ? "application/octet-stream" : "";
    const std::string date = objstore::httpDate(std::time(nullptr));
    const std::string resource = "/" + std::string(kBucket) + "/" + object;
    const std::string signature = objstore::hmacSha1Base64(
        s.secret, objstore::stringToSign(verb, contentMd5, contentType, date, resource));
    std::string text;
    text += "url = \"http://" + bucketHost(s) + "/" + objstore::encodeObjectName(object) + "\"\n";
    text += "resolve = \"" + bucketHost(s) + ":127.0.0.1\"\n";
    text += "proto = \"=http,https\"\n";
    text += "connect-timeout = 5\n";
    text += "speed-limit = 1024\nspeed-time = 30\n";
    text += "silent\nshow-error\nfail\n";
    text += "header = \"Date: " + date + "\"\n";
    text += "header = \"Authorization: OSS " + s.keyId + ":" + signature + "\"\n";
    text += "header = \"Expect:\"\n";
    if (verb == "PUT") {
        text += "header = \"Content-MD5: " + contentMd5 + "\"\n";
        text += "header = \"Content-Type: " + contentType + "\"\n";
        text += "upload-file = \"" + localFile + "\"\n";
        text += "output = \"/dev/null\"\n";
    } else {
        text += "output = \"" + localFile + "\"\n";
    }
    const std::string path = s.workDir + "/curl-" + verb + ".conf";
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? path : std::string();
}

// The body_md5 of the fake's last logged PUT of this object.
std::string loggedPutMd5(const fakes::FakeObjectStore& fake, const std::string& object) {
    std::string found;
    for (const auto& line : fake.log()) {
        if (line.find("\"method\": \"PUT\"") == std::string::npos) continue;
        if (line.find("\"path\": \"/" + object + "\"") == std::string::npos) continue;
        const std::string tag = "\"body_md5\": \"";
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        const size_t end = line.find('"', at + tag.size());
        found = line.substr(at + tag.size(), end - at - tag.size());
    }
    return found;
}

struct Row {
    std::string name;
    std::vector<double> seconds;
};

void printRow(const Row& row, double mib, const Row* reference) {
    const double m = median(row.seconds);
    std::printf("%-38s %8.3f s %9.1f MiB/s", row.name.c_str(), m, m > 0 ? mib / m : 0.0);
    if (reference) {
        const double r = median(reference->seconds);
        std::printf("   ratio client/curl %5.2f", r > 0 ? m / r : 0.0);
    }
    std::printf("   [");
    for (size_t i = 0; i < row.seconds.size(); ++i) std::printf("%s%.3f", i ? " " : "", row.seconds[i]);
    std::printf("]\n");
}

}  // namespace

int main(int argc, char** argv) {
    int64_t sizeMib = 512;
    int reps = 5;
    bool keepPuts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mib" && i + 1 < argc)
            sizeMib = std::atoll(argv[++i]);
        else if (arg == "--reps" && i + 1 < argc)
            reps = std::atoi(argv[++i]);
        else if (arg == "--keep-puts")
            keepPuts = true;
        else {
            std::fprintf(stderr, "usage: objstore_bench [--size-mib N] [--reps N] [--keep-puts]\n");
            return 2;
        }
    }
    if (sizeMib <= 0 || reps <= 0) return 2;
    const int64_t size = sizeMib << 20;
    const double mib = static_cast<double>(sizeMib);
    std::signal(SIGPIPE, SIG_IGN);

    if (!objstore::globalInit()) {
        std::fprintf(stderr, "transport initialisation failed\n");
        return 1;
    }

    fakes::TempDir work;
    Setup s;
    s.workDir = work.path();
    s.keyId = "BENCH" + randomHex(6);
    s.secret = randomHex(20);
    const std::string source = work.file("source.bin");
    std::printf("generating %lld MiB in %s ...\n", static_cast<long long>(sizeMib), work.path().c_str());
    if (!generateFile(source, size)) {
        std::fprintf(stderr, "cannot write the file\n");
        return 1;
    }

    fakes::FakeObjectStore::Options options;
    options.endpoints = {kEndpoint};
    options.keyId = s.keyId;
    options.secret = s.secret;
    if (!keepPuts) options.knobs = "{\"counting\": true}";
    fakes::FakeObjectStore fake(options);
    if (!fake.ok()) {
        std::fprintf(stderr, "the fake object store did not start\n");
        return 1;
    }
    s.port = fake.port;
    // The GET object: the generated file itself in the fake's folder.
    const std::string getObject = "bench-get";
    const std::string stored = fake.objectPath(kBucket, getObject);
    ::mkdir(fake.root.c_str(), 0700);
    ::mkdir((fake.root + "/" + kBucket).c_str(), 0700);
    if (::link(source.c_str(), stored.c_str()) != 0) {
        std::fprintf(stderr, "cannot link the object into the fake's folder: %s\n", std::strerror(errno));
        return 1;
    }

    objstore::testing::setResolveOverride({fake.resolveEntry(kBucket, kEndpoint)});
    objstore::ClientConfig config;
    config.endpoint = "http://" + std::string(kEndpoint) + ":" + std::to_string(s.port);
    config.bucket = kBucket;
    config.keyId = s.keyId;
    config.secret = s.secret;
    objstore::Client client(config);
    if (!client.configured()) {
        std::fprintf(stderr, "client not configured: %s\n", client.configurationProblem().c_str());
        return 1;
    }

    auto start = Clock::now();
    int64_t digested = 0;
    const std::string sourceMd5 = objstore::fileMd5Base64(source, &digested);
    const double firstMd5 = secondsSince(start);
    if (sourceMd5.empty() || digested != size) {
        std::fprintf(stderr, "cannot digest the file\n");
        return 1;
    }
    std::printf("fake on 127.0.0.1:%d (plain HTTP, PUTs %s), %d repetitions after one warm-up\n",
                s.port, keepPuts ? "stored" : "counted", reps);

    Row md5Row{"MD5 pass alone", {}};
    Row clientPut{"PUT client (MD5 pass + transfer)", {}};
    Row curlPut{"PUT curl (MD5 pass + headers + curl)", {}};
    Row curlPutOnly{"PUT curl (curl process only)", {}};
    Row clientGet{"GET client", {}};
    Row curlGet{"GET curl", {}};
    const std::string clientOut = work.file("client-get.bin");
    const std::string curlOut = work.file("curl-get.bin");
    const int curlTimeout = 600;
    bool failed = false;

    auto checkGot = [&](const std::string& path, const char* who) {
        if (fileSize(path) != size || objstore::fileMd5Base64(path) != sourceMd5) {
            std::fprintf(stderr, "%s GET: wrong bytes\n", who);
            failed = true;
        }
    };

    for (int round = 0; round <= reps && !failed; ++round) {
        const bool record = round > 0;
        const bool clientFirst = round % 2 == 0;  // alternate the order
        for (int side = 0; side < 2 && !failed; ++side) {
            const bool isClient = (side == 0) == clientFirst;
            if (isClient) {
                start = Clock::now();
                const objstore::Result r = client.putFile(source, "bench-put-client");
                const double t = secondsSince(start);
                if (!r.ok() || loggedPutMd5(fake, "bench-put-client") != sourceMd5) {
                    std::fprintf(stderr, "client PUT failed: %s\n", r.error.c_str());
                    failed = true;
                } else if (record) {
                    clientPut.seconds.push_back(t);
                }
            } else {
                start = Clock::now();
                const std::string md5 = objstore::fileMd5Base64(source);
                const double tMd5 = secondsSince(start);
                const std::string conf = curlConfig(s, "PUT", "bench-put-curl", md5, source);
                const auto curlStart = Clock::now();
                const int rc = conf.empty() ? -1 : runCurl(conf, curlTimeout);
                const double tCurl = secondsSince(curlStart);
                const double t = secondsSince(start);
                if (rc != 0 || loggedPutMd5(fake, "bench-put-curl") != sourceMd5) {
                    std::fprintf(stderr, "curl PUT failed (exit %d)\n", rc);
                    failed = true;
                } else if (record) {
                    curlPut.seconds.push_back(t);
                    curlPutOnly.seconds.push_back(tCurl);
                    md5Row.seconds.push_back(tMd5);
                }
            }
        }
        for (int side = 0; side < 2 && !failed; ++side) {
            const bool isClient = (side == 0) == clientFirst;
            if (isClient) {
                ::unlink(clientOut.c_str());
                start = Clock::now();
                const objstore::Result r = client.getToFile(clientOut, getObject);
                const double t = secondsSince(start);
                if (!r.ok()) {
                    std::fprintf(stderr, "client GET failed: %s\n", r.error.c_str());
                    failed = true;
                } else {
                    if (round == 0) checkGot(clientOut, "client");
                    if (record) clientGet.seconds.push_back(t);
                }
            } else {
                ::unlink(curlOut.c_str());
                start = Clock::now();
                const std::string conf = curlConfig(s, "GET", getObject, "", curlOut);
                const int rc = conf.empty() ? -1 : runCurl(conf, curlTimeout);
                const double t = secondsSince(start);
                if (rc != 0) {
                    std::fprintf(stderr, "curl GET failed (exit %d)\n", rc);
                    failed = true;
                } else {
                    if (round == 0) checkGot(curlOut, "curl");
                    if (record) curlGet.seconds.push_back(t);
                }
            }
        }
        ::unlink(clientOut.c_str());
        ::unlink(curlOut.c_str());
    }
    if (failed) return 1;

    std::printf("\nfile %lld MiB; medians of %d (all samples in brackets); first MD5 pass (cold) %.3f s\n",
                static_cast<long long>(sizeMib), reps, firstMd5);
    printRow(md5Row, mib, nullptr);
    printRow(clientPut, mib, nullptr);
    printRow(curlPut, mib, &clientPut);
    printRow(curlPutOnly, mib, &clientPut);
    printRow(clientGet, mib, nullptr);
    printRow(curlGet, mib, &clientGet);
    std::printf("(ratio = curl time / client time = client throughput / curl throughput)\n");
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of the benchmark process: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
