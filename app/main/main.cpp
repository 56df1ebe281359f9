/*
 * Passes argv to the AR module, then starts the application under AppDelegate.
 */
#include "platform/ui/application.h"
#include "unity_ar/rn_unity_ar.h"

int main(int argc, char** argv) {
    RNUnityAR::setArgsWithArgc(argc, argv);
    return platform::ui::Application::applicationMain(argc, argv, "AppDelegate");
}
