# Every system library the project uses, found once, as imported targets (PkgConfig::NAME).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-base-1.0 gstreamer-app-1.0 gstreamer-audio-1.0
  gstreamer-sdp-1.0 gstreamer-webrtc-1.0)
pkg_check_modules(NICE REQUIRED IMPORTED_TARGET nice)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
# libosmium is header-only; its XML, PBF and compressed-file readers need these.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
find_package(BZip2 REQUIRED)
find_path(OSMIUM_INCLUDE_DIR osmium/osm.hpp REQUIRED)
find_package(Boost 1.74 REQUIRED)  # header-only: Boost.Geometry
# SpiderMonkey's rooting links each stack-allocated Rooted into the context on purpose; GCC 12 reads
# every one of them that it inlines as a dangling pointer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(PkgConfig::MOZJS INTERFACE -Wno-dangling-pointer)
endif()

find_package(nlohmann_json 3 REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# The same allocation path in every file, whatever a file includes first (otherwise memory
# allocated with aligned_alloc in one file is released as new-allocated memory in another).
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio INTERFACE Threads::Threads)

if(ZZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZZ_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
