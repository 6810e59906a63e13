// The player's list of files: its order, its ends, removing entries and the
// window's title, as a table of steps on a list.

#include "player_ui/playlist.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Op { kNext, kPrevious, kRemove };

// One call on the list and the state expected after it. The index is read for kRemove alone and
// moved for the other two; the rows fill the unused one with 0 or false.
struct Step {
  Op op;
  size_t index;         // kRemove: the entry taken out
  bool moved;           // kNext, kPrevious: what the call answers
  std::string current;  // the current file after the step
  std::string title;    // the window's title after the step
};

struct Case {
  const char* name;
  std::vector<std::string> files;
  std::vector<Step> steps;
};

// The title is the name without its folder and the place counted from 1, and is empty with fewer
// than two files. In RemovingAnEarlierEntryKeepsTheCurrent b is current at index 1; taking out
// index 0 moves it to index 0, shown as 1/2; taking out index 1 leaves it alone, with no title;
// index 5 is past the end and changes nothing.
const std::vector<Case> kCases = {
    {"GoesInOrderAndStopsAtTheEnd",
     {"/v/a.mp4", "/v/b.mkv", "/v/c.avi"},
     {{Op::kNext, 0, true, "/v/b.mkv", "b.mkv (2/3)"},
      {Op::kNext, 0, true, "/v/c.avi", "c.avi (3/3)"},
      {Op::kNext, 0, false, "/v/c.avi", "c.avi (3/3)"},
      {Op::kPrevious, 0, true, "/v/b.mkv", "b.mkv (2/3)"}}},
    {"PreviousAtTheStartStays",
     {"/v/a.mp4", "/v/b.mkv"},
     {{Op::kPrevious, 0, false, "/v/a.mp4", "a.mp4 (1/2)"},
      {Op::kNext, 0, true, "/v/b.mkv", "b.mkv (2/2)"},
      {Op::kPrevious, 0, true, "/v/a.mp4", "a.mp4 (1/2)"}}},
    {"RemovingTheCurrentGoesOnToTheNext",
     {"/v/a.mp4", "/v/b.mkv", "/v/c.avi"},
     {{Op::kNext, 0, true, "/v/b.mkv", "b.mkv (2/3)"},
      {Op::kRemove, 1, false, "/v/c.avi", "c.avi (2/2)"},
      {Op::kNext, 0, false, "/v/c.avi", "c.avi (2/2)"}}},
    {"RemovingTheLastCurrentFallsBackOne",
     {"/v/a.mp4", "/v/b.mkv", "/v/c.avi"},
     {{Op::kNext, 0, true, "/v/b.mkv", "b.mkv (2/3)"},
      {Op::kNext, 0, true, "/v/c.avi", "c.avi (3/3)"},
      {Op::kRemove, 2, false, "/v/b.mkv", "b.mkv (2/2)"}}},
    {"RemovingAnEarlierEntryKeepsTheCurrent",
     {"/v/a.mp4", "/v/b.mkv", "/v/c.avi"},
     {{Op::kNext, 0, true, "/v/b.mkv", "b.mkv (2/3)"},
      {Op::kRemove, 0, false, "/v/b.mkv", "b.mkv (1/2)"},
      {Op::kRemove, 1, false, "/v/b.mkv", ""},
      {Op::kRemove, 5, false, "/v/b.mkv", ""}}},
    {"OneFileHasNoNeighboursAndNoTitle",
     {"/v/only.mp4"},
     {{Op::kNext, 0, false, "/v/only.mp4", ""},
      {Op::kPrevious, 0, false, "/v/only.mp4", ""},
      {Op::kRemove, 0, false, "", ""},
      {Op::kNext, 0, false, "", ""},
      {Op::kPrevious, 0, false, "", ""}}},
    {"ANameWithoutAFolder", {"a.mp4", "b.mp4"}, {{Op::kNext, 0, true, "b.mp4", "b.mp4 (2/2)"}}},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class PlaylistTest : public testing::TestWithParam<Case> {};

TEST_P(PlaylistTest, Steps) {
  const Case& c = GetParam();
  Playlist list;
  list.Set(c.files);
  // Set starts at the first file. front() needs a case with at least one file.
  ASSERT_EQ(list.Current(), c.files.front());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Names the step in a failure, since the checks below run for all the steps of a case.
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.op) {
      case Op::kNext:
        EXPECT_EQ(list.Next(), step.moved);
        break;
      case Op::kPrevious:
        EXPECT_EQ(list.Previous(), step.moved);
        break;
      case Op::kRemove:
        list.Remove(step.index);
        break;
    }
    EXPECT_EQ(list.Current(), step.current);
    EXPECT_EQ(list.Title(), step.title);
    // With files in the list the index must stay inside it, also after the last entry was current
    // and taken out. An empty list has no such index, as its size is 0.
    if (!list.empty()) {
      EXPECT_LT(list.index(), list.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlaylistTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Playlist, SetStartsAgainAtTheFirst) {
  Playlist list;
  list.Set({"/v/a.mp4", "/v/b.mp4"});
  // Leaves the first entry, so that a Set keeping the old index would show d.mp4 and fail.
  list.Next();
  list.Set({"/v/c.mp4", "/v/d.mp4", "/v/e.mp4"});
  EXPECT_EQ(list.Current(), "/v/c.mp4");
  EXPECT_EQ(list.Title(), "c.mp4 (1/3)");
  // An empty list is allowed: Current then answers with an empty string.
  list.Set({});
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.Current(), "");
}

}  // namespace
