/*
 * Exports the application's Info.plist entries to the bundle as constants, each under a name of
 * the module's own.
 */
#include "config/rn_config.h"

#include "platform/bundle/bundle.h"
#include "platform/js/module_registry.h"

ZZ_EXPORT_MODULE(RNConfig, "")

const std::vector<std::pair<std::string, std::string>>& RNConfig::exportedKeys() {
    // Each pair is the bundle-facing name and then the Info.plist key it reads; the static table
    // is built once, on first call, and the language makes that first construction thread-safe. A
    // new constant needs only a new pair here.
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"flavor", "BuildEnvironment"},
        {"buildType", "BuildType"},
        {"appId", "AppId"},
        {"projectId", "ProjectId"},
        {"region", "Region"},
        {"previousRegion", "PreviousRegion"},
        {"token", "AppToken"},
        {"apiDomain", "ApiDomain"},
        {"apiDomainCa", "ApiDomainCa"},
        {"apiDomainAu", "ApiDomainAu"},
        {"apiDomainEu", "ApiDomainEu"},
        {"apiDomainGv", "ApiDomainGv"},
        {"apiCdnDomain", "ApiCdnDomain"},
        {"apiCdnDomainCa", "ApiCdnDomainCa"},
        {"apiCdnDomainAu", "ApiCdnDomainAu"},
        {"apiCdnDomainEu", "ApiCdnDomainEu"},
        {"apiCdnDomainGv", "ApiCdnDomainGv"},
        {"mediaCdnDomain", "MediaCdnDomain"},
        {"mediaCdnDomainCa", "MediaCdnDomainCa"},
        {"mediaCdnDomainAu", "MediaCdnDomainAu"},
        {"mediaCdnDomainEu", "MediaCdnDomainEu"},
        {"mediaCdnDomainGv", "MediaCdnDomainGv"},
        {"imgixDomain", "ImgixDomain"},
        {"imgixKey", "ImgixKey"},
        {"bunnyImagesDomain", "BunnyImagesDomain"},
        {"bunnyImagesDomainCa", "BunnyImagesDomainCa"},
        {"bunnyImagesDomainAu", "BunnyImagesDomainAu"},
        {"bunnyImagesDomainEu", "BunnyImagesDomainEu"},
        {"bunnyImagesDomainGv", "BunnyImagesDomainGv"},
        {"bunnyImagesKey", "BunnyImagesKey"},
        {"bunnyImagesKeyCa", "BunnyImagesKeyCa"},
        {"bunnyImagesKeyAu", "BunnyImagesKeyAu"},
        {"bunnyImagesKeyEu", "BunnyImagesKeyEu"},
        {"bunnyImagesKeyGv", "BunnyImagesKeyGv"},
        {"mbxAccessToken", "MBXAccessToken"},
        {"kioskMode", "KioskMode"},
        {"kioskPin", "KioskPin"},
        {"enableAudio", "EnableAudio"},
        {"enableLocation", "EnableLocation"},
        {"enableBluetooth", "EnableBluetooth"},
        {"debug", "debug"},
        {"versionName", "CFBundleShortVersionString"},
        {"firebaseAppId", "FirebaseAppId"},
        {"matomoSiteId", "MatomoSiteId"},
        {"subdomain", "Subdomain"},
        {"iOSUnityARSupport", "IOSUnityARSupport"},
        {"androidUnityARSupport", "AndroidUnityARSupport"},
        {"launchColour", "LaunchColour"},
        {"stagingApiDomain", "StagingApiDomain"},
        {"stagingApiDomainCa", "StagingApiDomainCa"},
        {"stagingApiCdnDomain", "StagingApiCdnDomain"},
        {"stagingApiCdnDomainCa", "StagingApiCdnDomainCa"},
        {"stagingMediaCdnDomain", "StagingMediaCdnDomain"},
        {"stagingMediaCdnDomainCa", "StagingMediaCdnDomainCa"},
        {"stagingImgixDomain", "StagingImgixDomain"},
        {"stagingImgixKey", "StagingImgixKey"},
        {"stagingBunnyImagesDomain", "StagingBunnyImagesDomain"},
        {"stagingBunnyImagesDomainCa", "StagingBunnyImagesDomainCa"},
        {"stagingBunnyImagesKey", "StagingBunnyImagesKey"},
        {"stagingBunnyImagesKeyCa", "StagingBunnyImagesKeyCa"},
        {"oneSignalAppId", "OneSignalAppId"},
        {"itunesAppId", "ItunesAppId"},
    };
    return keys;
}

platform::js::Value RNConfig::constantsToExport() {
    auto constants = platform::js::Value::object();
    auto info = platform::Bundle::main().infoDictionary();
    // Without an info dictionary the bundle gets an empty object, not an error.
    if (!info) return constants;
    // Walking the table rather than the dictionary means only listed keys leave the process,
    // however many the Info.plist holds.
    for (const auto& [name, key] : exportedKeys()) {
        auto it = info->find(key);
        // Values are copied with their property-list types, so a number stays a number and a
        // missing key is simply absent.
        if (it != info->end()) constants[name] = *it;
    }
    return constants;
}
