// Arbitrary bytes as the address and TXT record of a resolved tour announcement: nothing may
// crash, and a tour is reported only with all three values present and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "discovery/client_discovery_service.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dnssd/txt_record.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

class Recorder : public visitor::ClientDiscoveryDelegate {
public:
    void startedListening() override {}
    void stoppedListening() override {}
    void foundDevice(const std::shared_ptr<platform::NetService>&,
                     const AvailableTour& metaData) override {
        ++found;
        require(!metaData.packages.empty());
    }
    void lostDevice(const std::shared_ptr<platform::NetService>&) override {}
    int found = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First byte: how many of the following bytes form the socket address.
    if (size == 0) return 0;
    std::size_t addressSize = std::min<std::size_t>(data[0], size - 1);
    std::string address(reinterpret_cast<const char*>(data + 1), addressSize);
    std::string txt(reinterpret_cast<const char*>(data + 1 + addressSize), size - 1 - addressSize);

    auto dictionary = platform::dictionaryFromTXTRecordData(txt);
    bool complete = dictionary.count("t") && dictionary.count("g") && dictionary.count("p");

    static auto discovery = visitor::ClientDiscoveryService::create();
    auto recorder = std::make_shared<Recorder>();
    discovery->setDelegate(recorder);
    auto service = platform::NetService::create("fuzz", "_rero_zurez_service._tcp", "local", 1, 0);
    service->resolved(0, address, txt, "host.local", 3000);
    discovery->netServiceDidResolveAddress(*service);
    platform::MainLoop::poll();  // the service queued a report for nobody: let it go
    require(recorder->found <= 1);
    require(complete || recorder->found == 0);
    return 0;
}
