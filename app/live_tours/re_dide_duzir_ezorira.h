#pragma once

#include <memory>

#include "Visitor/rero_zurez_visitor_delegate.h"
#include "platform/js/native_module.h"

// The bundle's way into live tours: its calls go to the visitor library, and the library's reports
// come back as events. It keeps no state; everything is read from the library when needed.
class REDideDuzirEzorira : public platform::js::EventEmitter, public ReroZurezVisitorDelegate {
public:
    // Constructs the module and makes it the library's delegate: the module made last hears the
    // library's reports, and the library keeps it alive for as long as it is the delegate.
    static std::shared_ptr<REDideDuzirEzorira> create();

    std::vector<std::string> supportedEvents() const override;
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;

    void tourDiscoveryUpdated() override;
    void tourConnected(const Tour& tour) override;
    void tourReconnecting() override;
    void tourReconnected() override;
    void tourReconnectError() override;
    void tourStopped() override;
    void tourSlideReceived(const TourSlide& slide) override;

private:
    void availableTours(platform::js::Invocation& invocation);
    void connect(const platform::js::Value& dictionary);
    void disconnect();
    void getActiveTour(platform::js::Invocation& invocation);
    void getVersionInfo(platform::js::Invocation& invocation);
    void writeLog(const std::string& line) const;
};
