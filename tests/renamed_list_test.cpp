/*
 * Checks the text renamed_list makes from pairs of old and new paths: old path whole, new one
 * relative to the destination, long lists cut short.
 */
#include "window_test_support.h"

namespace {

TEST(RenamedList, OneLinePerEntryRelativeToTheDestinationAtMostAThousand)
{
    using Renamed = std::vector<std::pair<fs::path, fs::path>>;
    EXPECT_EQ(renamed_list({}, "/out"), "");
    EXPECT_EQ(renamed_list(Renamed{{"/home/a/cam2/IMG_0001.JPG", "/out/ALL_151226_A120/IMG_0001 (2).JPG"},
                                   {"/p/x.jpg", "/out/./B50/x (2).jpg"}},
                           "/out/"),
              "/home/a/cam2/IMG_0001.JPG → " + system_form("ALL_151226_A120/IMG_0001 (2).JPG") + "\n/p/x.jpg → " +
                  system_form("B50/x (2).jpg"));
    // The 1000 lines kept have 999 newlines between them and one before the closing line, which
    // counts the other 3.
    Renamed many(1003, {"/a/p.jpg", "/out/A50/p (2).jpg"});
    const std::string list = renamed_list(many, "/out");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1000);
    EXPECT_TRUE(list.ends_with("\n… และอีก 3 ไฟล์")) << list.substr(list.size() - 60);
}

} // namespace
