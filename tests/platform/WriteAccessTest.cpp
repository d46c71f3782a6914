// What the journal advises for a directory the service cannot write.
#include "platform/WriteAccess.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(WriteAdvice, MakesAMissingDirectoryForTheUserAndNeverHandsOverItsParent) {
    const struct {
        bool exists;
        int err;
        const char* says;    // part of the advice
        const char* saysNot; // never part of it
    } cases[] = {
        // /srv/dax still to be made, /srv root's or read-only to the service.
        {false, EACCES, "make it for the service's user: install -d -o vorm -g vorm /srv/dax",
         "chown"},
        {false, EROFS,
         "install -d -o vorm -g vorm /srv/dax, and let the service write there: "
         "systemctl edit daxlogger, add [Service] ReadWritePaths=-/srv/dax (and "
         "[Unit] RequiresMountsFor=/srv/dax when it is on a data disk), then "
         "systemctl restart daxlogger",
         "chown"},
        {false, EPERM, "ReadWritePaths=-/srv/dax", "/srv "},
        // /srv/dax there: read-only in the sandbox, or another user's.
        {true, EROFS,
         "drop-in names: systemctl edit daxlogger, add [Service] "
         "ReadWritePaths=-/srv/dax",
         "install -d"},
        {true, EACCES, "who must be able to write /srv/dax (chown vorm: /srv/dax)", "install -d"},
    };
    for (const auto& c : cases) {
        const std::string advice =
            platform::WriteAdvice("/srv/dax", c.exists, c.err, "vorm", "vorm");
        EXPECT_NE(advice.find(c.says), std::string::npos)
            << c.exists << " " << c.err << ": " << advice;
        EXPECT_EQ(advice.find(c.saysNot), std::string::npos)
            << c.exists << " " << c.err << ": " << advice;
    }
    // Nothing a user or a drop-in could mend.
    EXPECT_EQ(platform::WriteAdvice("/srv/dax", false, ENOTDIR, "vorm", "vorm"), "");
    EXPECT_EQ(platform::WriteAdvice("/srv/dax", true, ENOSPC, "vorm", "vorm"), "");
}

} // namespace
