// Two Splits of the same four photos into one group, the second while another program makes
// names there: the check that a name is taken, on drives where the rename or the naming of a
// copy cannot refuse one by itself.
#pragma once

#include "platform.h"
#include "split.h"
#include "test_support.h"

#include <map>
#include <string>
#include <vector>

// p1.jpg to p4.jpg in `photos` split into `out` (group A4) twice. During the second run another
// program makes, as the run begins, every photo's "(2)" (with `at_start`), and once a photo has
// its place the next free number of one still waiting (after the group's names were read, or
// with none read before); in capitals with `upper_case`, on a drive that ignores case. The
// program's names are made through the place the photos go to, just before a rename (or, with
// `copies`, just before a copy is named). Nothing is replaced: each photo takes the next free
// number, and what the other program made stays as it made it.
inline void split_while_another_program_names(const fs::path& photos, const fs::path& out, bool copies, bool at_start,
                                              bool upper_case)
{
    const fs::path group = out / "A4";
    const auto numbered = [&](int i, int n) {
        return (upper_case ? "P" : "p") + std::to_string(i) + " (" + std::to_string(n) +
            (upper_case ? ").JPG" : ").jpg");
    };
    const auto placed = [&](int i) {
        for (const std::string& name : names_in(group))
            if (name.find(".vlirn-") == std::string::npos && read_file(group / name) == "second-" + std::to_string(i))
                return true;
        return false;
    };
    const int first_free = at_start ? 3 : 2;
    int waiting = 0;
    RecordingBoxes boxes;
    for (const std::string run : {"first-", "second-"}) {
        for (int i = 1; i <= 4; ++i)
            make_file(photos / ("p" + std::to_string(i) + ".jpg"), run + std::to_string(i));
        bool started = false;
        HookGuard hook([&](platform::Call call) {
            if (call != (copies ? platform::Call::name : platform::Call::rename) || run == "first-")
                return 0;
            if (!started && at_start)
                for (int i = 1; i <= 4; ++i)
                    make_file(group / numbered(i, 2), "other's " + std::to_string(i));
            started = true;
            if (waiting == 0 && (placed(1) || placed(2) || placed(3) || placed(4)))
                for (int i = 1; i <= 4 && waiting == 0; ++i)
                    if (!placed(i)) {
                        waiting = i;
                        make_file(group / numbered(i, first_free), "other's later");
                    }
            return 0;
        });
        try {
            split_images_to_folders(photos, out, 50, boxes);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
    ASSERT_NE(waiting, 0) << "no photo waited once one had its place";
    const Box done{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"};
    EXPECT_EQ(boxes.shown, (std::vector<Box>{done, done}));
    EXPECT_TRUE(fs::is_empty(photos));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"A4"});
    std::map<std::string, std::string> expected;
    for (int i = 1; i <= 4; ++i) {
        const std::string photo = "p" + std::to_string(i);
        expected[photo + ".jpg"] = "first-" + std::to_string(i);
        const int n = first_free + (i == waiting ? 1 : 0);
        expected[photo + " (" + std::to_string(n) + ").jpg"] = "second-" + std::to_string(i);
        if (at_start)
            expected[numbered(i, 2)] = "other's " + std::to_string(i);
    }
    expected[numbered(waiting, first_free)] = "other's later";
    std::map<std::string, std::string> found;
    for (const std::string& name : names_in(group))
        found[name] = read_file(group / name);
    EXPECT_EQ(found, expected);
}
