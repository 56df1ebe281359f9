/*
 * Ends the application with the status the bundle asks for, or with 1 when that status is outside
 * 0 to 255.
 */
#include "main/application_exit.h"

#include "platform/js/module_registry.h"
#include "platform/ui/application.h"

ZZ_EXPORT_MODULE(RNApplicationExit, "")

void RNApplicationExit::invoke(const std::string& jsName, platform::js::Invocation invocation) {
    if (jsName != "exitApp") return;
    int status = 0;
    if (!invocation.args.empty() && invocation.args[0].is_number()) {
        double requested = invocation.args[0].get<double>();
        // Fractions are truncated, so 3.7 gives 3. A NaN fails both comparisons and gives 1, and
        // so do -1 and 300.
        status = requested >= 0 && requested <= 255 ? static_cast<int>(requested) : 1;
    }
    platform::ui::Application::shared().terminate(status);
}
