// The archive paths that link files may hold, and their form in a download address.
#include <string>

#include <gtest/gtest.h>

#include "refdata/archive_path.h"

namespace vrn::test {
namespace {

// Accepted are stock and simaddon with the file directly below, and thirdparty with exactly one
// folder between. The file name is four capital letters with an xml extension in either case.
// Escapes are judged by what they stand for: %2F would add a slash and %2E%2E is the parent
// folder, so both are refused. The percent signs in 100% and 50%Off start no valid escape and
// count as plain characters.
TEST(ArchivePath, AcceptsEveryPlainPublisherFolder) {
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"archive/stock/EDDL.xml", true},
        {"archive/simaddon/EDDK.XML", true},
        {"archive/thirdparty/Big%20Sky/KABC.xml", true},
        {"archive/thirdparty/Ridge%20&%20Vale/EDLW.xml", true},
        {"archive/thirdparty/O'Hara+(Scenery)/EDLW.xml", true},
        {"archive/thirdparty/M\xC3\xB8ller/EDLW.xml", true},
        {"archive/thirdparty/100%/EDLW.xml", true},
        {"archive/thirdparty/50%Off/EDLW.xml", true},
        {"archive/thirdparty/a%2Fb/EDLW.xml", false},
        {"archive/thirdparty/%2E%2E/EDLW.xml", false},
        {"archive/thirdparty/.hidden/EDLW.xml", true},
        {"archive/thirdparty/../EDLW.xml", false},
        {"archive/thirdparty/./EDLW.xml", false},
        {"archive/thirdparty//EDLW.xml", false},
        {"archive/thirdparty/a/b/EDLW.xml", false},
        {"archive/thirdparty/a\\..\\b/EDLW.xml", false},
        {"archive/thirdparty/tab\there/EDLW.xml", false},
        {"archive/thirdparty/del\x7F/EDLW.xml", false},
        {"archive/thirdparty/Big%20Sky/edlw.xml", false},
        {"archive/other/EDLW.xml", false},
        {"archive/thirdparty/Big%20Sky/EDLW.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gf_isArchivePath(c.path), c.accepted) << c.path;
}

// An escape already present is not escaped again: %20 stays %20 and does not become %2520. A lone
// percent sign becomes %25. Left as they are, # and ? would end the path part of an address, so
// they turn into %23 and %3F. Characters outside ASCII are escaped byte by byte, and slashes
// between the parts stay.
TEST(ArchivePath, EscapesEachPartOnceForTheAddress) {
    const struct {
        std::string path;
        std::string address;
    } cases[] = {
        {"archive/stock/EDDL.xml", "archive/stock/EDDL.xml"},
        {"archive/thirdparty/Big%20Sky/KABC.xml", "archive/thirdparty/Big%20Sky/KABC.xml"},
        {"archive/thirdparty/Ridge%20&%20Vale%20#2/EDLW.xml",
         "archive/thirdparty/Ridge%20%26%20Vale%20%232/EDLW.xml"},
        {"archive/thirdparty/O'Hara+(X)?/EDLW.xml", "archive/thirdparty/O%27Hara%2B%28X%29%3F/EDLW.xml"},
        {"archive/thirdparty/M\xC3\xB8ller/EDLW.xml", "archive/thirdparty/M%C3%B8ller/EDLW.xml"},
        {"archive/thirdparty/100%/EDLW.xml", "archive/thirdparty/100%25/EDLW.xml"},
        {"archive/thirdparty/50%Off/EDLW.xml", "archive/thirdparty/50%25Off/EDLW.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gf_archiveUrlPath(c.path), c.address) << c.path;
}

} // namespace
} // namespace vrn::test
