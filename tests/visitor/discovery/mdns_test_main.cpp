#include <gtest/gtest.h>

#include "private_network.h"

namespace discoverytest {
std::string privateNetworkError = "not entered";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Still single-threaded here, as unshare needs. Listing the tests needs no namespace.
    if (!GTEST_FLAG_GET(list_tests))
        discoverytest::privateNetworkError = discoverytest::enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
