// The order of recorded files for verify: moved-aside files before the file that took their name.
#include "tools/RecordingOrder.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::string>;

// Moved-aside names, such as the stem with an underscore and a twelve-digit stamp or with ten
// zeros after it, in the same directory and with the same extension, go before the file that has
// the plain name. Several of them sort by stamp, with the unnumbered before the numbered, and
// numbers compare as numbers, so _9 precedes _10. Lookalikes with ten digits, another extension or
// no stem stay where they are, as does every other file.
TEST(RecordingOrderTest, MovedAsideFilesComeBeforeTheFileThatTookTheirName) {
    // When the file that took the name is absent, its moved-aside files are sorted among the
    // places they already held.
    struct {
        const char* what;
        Paths given;
        Paths recorded;
    } cases[] = {
        {"two restarts within one second, as a C-locale glob gives them",
         {"/d/DAX_20261214_065300.dax", "/d/DAX_20261214_065310.dax",
          "/d/DAX_20261214_065310_261214065310.dax"},
         {"/d/DAX_20261214_065300.dax", "/d/DAX_20261214_065310_261214065310.dax",
          "/d/DAX_20261214_065310.dax"}},
        {"already in recording order (another locale's glob): kept",
         {"/d/A_240517154510.dax", "/d/A.dax", "/d/B.dax"},
         {"/d/A_240517154510.dax", "/d/A.dax", "/d/B.dax"}},
        {"taken names numbered, by number, the unnumbered first, 10 after 9",
         {"/d/A.dax", "/d/A_240517154510.dax", "/d/A_240517154510_10.dax",
          "/d/A_240517154510_9.dax", "/d/A_240517154509.dax"},
         {"/d/A_240517154509.dax", "/d/A_240517154510.dax", "/d/A_240517154510_9.dax",
          "/d/A_240517154510_10.dax", "/d/A.dax"}},
        {"moved aside without a clock", {"/d/x.dax", "/d/x0000000000.dax"},
         {"/d/x0000000000.dax", "/d/x.dax"}},
        {"the file that took the name not given: the moved-aside ones in order, in place",
         {"/d/B.dax", "/d/A_240517154510_2.dax", "/d/A_240517154510.dax", "/d/C.dax"},
         {"/d/B.dax", "/d/A_240517154510.dax", "/d/A_240517154510_2.dax", "/d/C.dax"}},
        {"another directory's file is another file",
         {"/e/A.dax", "/d/A_240517154510.dax"},
         {"/e/A.dax", "/d/A_240517154510.dax"}},
        {"names that only look alike stay where they are",
         {"/d/A.dax", "/d/A_2405171545.dax", "/d/A_240517154510.txt", "/d/_240517154510.dax"},
         {"/d/A.dax", "/d/A_2405171545.dax", "/d/A_240517154510.txt", "/d/_240517154510.dax"}},
        {"the order given otherwise, whatever it is",
         {"b.dax", "a.dax", "a_240517154510.dax"},
         {"b.dax", "a_240517154510.dax", "a.dax"}},
    };
    // The label streamed after the check names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(feed::InRecordingOrder(c.given), c.recorded) << c.what;
}

} // namespace
