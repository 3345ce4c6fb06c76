// Stand tests that fetch from the archive: the stand fixture with an in-process download server
// that the configuration points at, and short transfer limits.
#pragma once

#include "../refdata/test_download_support.h"
#include "core/config.h"
#include "stands_test_support.h"

namespace vrn::testing {

class ArchiveServerTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        Config config;
        config.downloadsUrl = server.base();
        gf_setConfig(config);
        gf_setDefaultDownloadLimits({std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)});
    }
    void TearDown() override {
        gf_setDefaultDownloadLimits({});
        gf_setConfig({});
        StandsTest::TearDown();
    }
    FakeDownloadServer server;
};

} // namespace vrn::testing
