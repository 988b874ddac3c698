// Converting data files between delimited and fixed-width layouts: the four
// conversions byte for byte, and what refused or failed calls leave on disk.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "tools/atomic_write.h"
#include "tools/data_convert.h"
#include "tools/tools_fixture.h"

namespace {

// Checks HX_ConvertFile by its result code, the target's exact bytes and the names left in the
// folder. Each ConvertCase holds a source, a layout for both sides and the expected target;
// RunTable writes the source, converts it through Convert and compares. A separator whose value is
// 0 selects the fixed-width layout, and the width list for that side then counts. The later tests
// call the export directly for large sources, in-place conversion, parallel calls, refused
// arguments and failed writes.
struct ConvertCase {
  const char* name;
  std::string source;
  int32_t sourceSep;
  const char* sourceWidths;
  int32_t fields;
  int32_t targetSep;
  const char* targetWidths;
  std::string expected;
};

class ConvertFile : public hxtest::ToolsDir {
 protected:
  // The paths are parameters of their own because c.source holds the file's content, not its name.
  int32_t Convert(const ConvertCase& c, const std::string& source, const std::string& target) {
    return HX_ConvertFile(source.c_str(), target.c_str(), c.sourceSep, c.sourceWidths, c.fields, c.targetSep,
                          c.targetWidths);
  }
  void RunTable(const std::vector<ConvertCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Write(Path("src"), c.source);
      // Old content has to be replaced whole: a target that was overwritten without being cut
      // would keep a tail of this text after a short result.
      Write(Path("dst"), "previous content that is longer than most results");
      // ASSERT_EQ returns from RunTable, so a refused conversion also skips the remaining rows;
      // the EXPECT checks below let the table go on.
      ASSERT_EQ(Convert(c, Path("src"), Path("dst")), HX_OK);
      EXPECT_EQ(Read(Path("dst")), c.expected);
      EXPECT_EQ(Read(Path("src")), c.source);
      // Exactly these two names may remain, so a temporary file left beside the target fails the
      // row.
      EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
    }
  }
};

// A record gives exactly nFields output fields, whatever it holds: "a;b;c" becomes "a,b" for 2 and
// "a,b,c," for 4. Only the pair CR LF ends a record, and text after the last pair is dropped.
// Separators are cut to their low byte, so 0x100 | ';' still splits at ';'.
TEST_F(ConvertFile, DelimitedToDelimited) {
  RunTable({
      {"three fields", "a;b;c\r\n", ';', nullptr, 3, ',', nullptr, "a,b,c\r\n"},
      {"fields past nFields dropped", "a;b;c\r\n", ';', nullptr, 2, ',', nullptr, "a,b\r\n"},
      {"missing fields empty", "a;b;c\r\n", ';', nullptr, 4, ',', nullptr, "a,b,c,\r\n"},
      {"nFields 0 gives empty lines", "a;b\r\nc\r\n", ';', nullptr, 0, ',', nullptr, "\r\n\r\n"},
      {"last line without CR LF dropped", "a;b\r\nc;d", ';', nullptr, 2, ',', nullptr, "a,b\r\n"},
      {"no CR LF at all", "a;b\r", ';', nullptr, 2, ',', nullptr, ""},
      {"empty source", "", ';', nullptr, 2, ',', nullptr, ""},
      {"lone CR and LF are text", "a\rb;c\nd\r\n", ';', nullptr, 2, ',', nullptr, "a\rb,c\nd\r\n"},
      {"CR before CR LF is text", "x\r\r\n", ';', nullptr, 1, ',', nullptr, "x\r\r\n"},
      {"empty records", "\r\n\r\n", ';', nullptr, 2, ',', nullptr, ",\r\n,\r\n"},
      {"empty fields kept", ";;x;\r\n", ';', nullptr, 4, ',', nullptr, ",,x,\r\n"},
      {"only the low byte of a separator counts", "a;b\r\n", 0x100 | ';', nullptr, 2, 0x200 | '|', nullptr, "a|b\r\n"},
      {"bytes above 0x7F as separators",
       "a\xA7"
       "b\r\n",
       0xA7, nullptr, 2, 0xFE, nullptr,
       "a\xFE"
       "b\r\n"},
      {"width lists ignored for delimited layouts", "a;b\r\n", ';', "1234567890", 2, ',', nullptr, "a,b\r\n"},
      {"several records", "1;2\r\n3\r\n;4;5\r\n", ';', nullptr, 2, '\t', nullptr, "1\t2\r\n3\t\r\n\t4\r\n"},
  });
}

// Each field is padded with spaces or cut to its width: with "3,4", "a;bbbbbb" becomes "a  " and
// "bbbb". Width items that are not numbers do not fail but count as 0: " 2,+1,3x,x3,-2" reads as
// 2, 1, 3, 0, 0, so the five fields give "aa", "b", "ccc" and two empty ones. Widths beyond
// nFields add nothing.
TEST_F(ConvertFile, DelimitedToFixedWidth) {
  RunTable({
      {"pad and cut", "a;bbbbbb\r\n", ';', nullptr, 2, 0, "3,4", "a  bbbb\r\n"},
      {"empty width item is 0", "a;b;c\r\n", ';', nullptr, 3, 0, "5,,3", "a    c  \r\n"},
      {"missing fields are spaces", "a\r\n", ';', nullptr, 3, 0, "2,2,2", "a     \r\n"},
      {"empty record", "\r\n", ';', nullptr, 2, 0, "1,2", "   \r\n"},
      {"field exactly its width", "abc;de\r\n", ';', nullptr, 2, 0, "3,2", "abcde\r\n"},
      {"trailing comma", "ab;c\r\n", ';', nullptr, 2, 0, "2,3,", "abc  \r\n"},
      {"trailing spaces kept", "a  ;b\r\n", ';', nullptr, 2, 0, "4,2", "a   b \r\n"},
      {"number rule: blanks, sign, digits, else 0; negative is 0", "aaa;bbb;ccc;ddd;eee\r\n", ';', nullptr, 5, 0,
       " 2,+1,3x,x3,-2", "aabccc\r\n"},
      {"nine-character items", "ab;cd\r\n", ';', nullptr, 2, 0, "000000004,        3", "ab  cd \r\n"},
      {"empty list is one width 0", "abc\r\n", ';', nullptr, 1, 0, "", "\r\n"},
      {"more widths than fields", "a;b\r\n", ';', nullptr, 2, 0, "1,1,5", "ab\r\n"},
      {"nFields 0", "a;b\r\n", ';', nullptr, 0, 0, "", "\r\n"},
  });
}

// Fields are cut by position and lose their trailing spaces only; leading spaces and tabs stay. A
// record that ends early gives what is left and then empty fields: "abc" with widths 2,5,4 becomes
// "ab", "c" and "". Bytes past the last width are dropped, and a field with no source width is
// empty.
TEST_F(ConvertFile, FixedWidthToDelimited) {
  RunTable({
      {"trailing spaces dropped", "ab   cdef \r\n", 0, "5,5", 2, ';', nullptr, "ab;cdef\r\n"},
      {"leading spaces kept", "  a  b   \r\n", 0, "3,6", 2, ';', nullptr, "  a;  b\r\n"},
      {"only spaces are dropped", "a \t\r\n", 0, "3", 1, ';', nullptr, "a \t\r\n"},
      {"all-space field is empty", "ab    cd\r\n", 0, "2,4,2", 3, ',', nullptr, "ab,,cd\r\n"},
      {"record shorter than the widths", "abc\r\n", 0, "2,5,4", 3, ',', nullptr, "ab,c,\r\n"},
      {"record longer than the widths", "abcdefgh\r\n", 0, "2,2", 2, ',', nullptr, "ab,cd\r\n"},
      {"fields without a source width", "abcd\r\n", 0, "2", 3, ',', nullptr, "ab,,\r\n"},
      {"zero width in the middle", "abcd\r\n", 0, "2,0,2", 3, ',', nullptr, "ab,,cd\r\n"},
      {"empty record", "\r\n", 0, "2,2", 2, ',', nullptr, ",\r\n"},
      {"unterminated last line dropped", "ab\r\ncd", 0, "1,1", 2, ',', nullptr, "a,b\r\n"},
  });
}

// The source width limits what a field may take even when the target is wider: "abcdefgh" with 2,2
// to 2,5 gives "ab" and "cd   ", not "cdefg". Where the record ends before the field does, spaces
// fill the target width.
TEST_F(ConvertFile, FixedWidthToFixedWidth) {
  RunTable({
      {"widen then cut the last field", "abcd\r\n", 0, "2,2", 2, 0, "4,1", "ab  c\r\n"},
      {"trailing spaces kept", "ab cd \r\n", 0, "3,3", 2, 0, "3,4", "ab cd  \r\n"},
      {"last field reaches the end", "ab\r\n", 0, "3,3", 2, 0, "2,2", "ab  \r\n"},
      {"narrower target", "abcdef\r\n", 0, "3,3", 2, 0, "2,2", "abde\r\n"},
      {"field without a source width is spaces", "abcdef\r\n", 0, "2", 2, 0, "2,3", "ab   \r\n"},
      {"wider target, record goes on", "abcdefgh\r\n", 0, "2,2", 2, 0, "2,5", "abcd   \r\n"},
      {"end field cut to the target width", "abcdef\r\n", 0, "2,10", 2, 0, "2,3", "abcde\r\n"},
      {"empty record", "\r\n", 0, "2", 2, 0, "1,1", "  \r\n"},
  });
}

// A source of several MiB, read in pieces: records and a CR LF cut by the
// pieces' borders, a record longer than two pieces, text after the last CR LF.
// Each layout gives what converting the whole content at once gives.
TEST_F(ConvertFile, ALargeSourceConvertsAsItsWholeContentDoes) {
  // Random-looking content is not needed here; what matters is where the pieces' borders fall, so
  // the lengths below are exact.
  std::string source;
  for (int i = 0; source.size() < (1 << 20) - 1; ++i)
    source += "item" + std::to_string(i) + ",  " + std::to_string(i * 7) + " ,x\r\n";
  // Cuts the text to 1048575 bytes, usually inside a record, so that the CR added next has index
  // 1048575 and its LF starts the second MiB.
  source.resize((1 << 20) - 1);
  source += "\r\nnext,1,2\r\n";  // the CR is the piece's last byte
  // 5 << 19 is 2621440 bytes, two and a half MiB without a separator or line end.
  source += std::string(5 << 19, 'L') + ",tail\r\n";
  // The CR inside each record is text, as no LF follows it; a reader that split there would double
  // the number of records.
  for (int i = 0; i < 20000; ++i) source += "a,b\rc,d\r\n";
  source += "unfinished,record";
  const struct {
    const char* name;
    int32_t sourceSep;
    const char* sourceWidths;
    int32_t targetSep;
    const char* targetWidths;
  } layouts[] = {
      {"delimited to delimited", ',', nullptr, ';', nullptr},
      {"delimited to fixed", ',', nullptr, 0, "6,4,2"},
      {"fixed to delimited", 0, "5,3,2", '|', nullptr},
      {"fixed to fixed", 0, "5,3,2", 0, "3,6,1"},
  };
  Write(Path("src"), source);
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    // Built anew for each layout, so no width list from the round before remains in it.
    hx::ConvertLayout layout;
    // The export takes separators as int32_t, while the layout holds single bytes; the same values
    // go to both calls.
    layout.m_bySourceSep = static_cast<uint8_t>(l.sourceSep);
    layout.m_byTargetSep = static_cast<uint8_t>(l.targetSep);
    layout.m_nFields = 3;
    if (l.sourceWidths) {
      ASSERT_TRUE(hx::ParseWidthList(l.sourceWidths, layout.m_aSourceWidths));
    }
    if (l.targetWidths) {
      ASSERT_TRUE(hx::ParseWidthList(l.targetWidths, layout.m_aTargetWidths));
    }
    hx::CAtomicWriter whole;
    ASSERT_TRUE(whole.Open(Path("whole").c_str()));
    // The reference result: one call gets the whole source from memory, so no record is split
    // between reads.
    ASSERT_TRUE(hx::ConvertRecords(reinterpret_cast<const uint8_t*>(source.data()), source.size(), layout, whole));
    ASSERT_TRUE(whole.Commit());
    ASSERT_EQ(HX_ConvertFile(Path("src").c_str(), Path("dst").c_str(), l.sourceSep, l.sourceWidths, 3, l.targetSep,
                             l.targetWidths),
              HX_OK);
    const auto expected = Read(Path("whole"));
    // Without this check two missing or two nearly empty files would compare equal and the test
    // would pass.
    ASSERT_TRUE(expected && expected->size() > 100000);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(Read(Path("dst")) == expected);
  }
}

// "/./f" is another spelling of the same file, so comparing the two path strings would not reveal
// it. The source has to be read before its content is replaced; the second record, which lacks its
// third field, becomes "d e   ".
TEST_F(ConvertFile, TargetNamingTheSourceConvertsInPlace) {
  Write(Path("f"), "a;b;c\r\nd;e\r\n");
  ASSERT_EQ(HX_ConvertFile(Path("f").c_str(), (m_strDir + "/./f").c_str(), ';', nullptr, 3, 0, "2,2,2"), HX_OK);
  EXPECT_EQ(Read(Path("f")), "a b c \r\nd e   \r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"f"});
}

// Eight threads read one source and convert it 25 times each, every thread into its own target.
// The folder is shared, so temporary names that clashed would mix up the outputs or make calls
// fail.
TEST_F(ConvertFile, ConcurrentCallsInOneFolderEachWriteTheirOwnTarget) {
  Write(Path("src"), "a;b\r\n");
  std::vector<std::thread> threads;
  // One slot for each call, so the threads need no lock: thread 3 writes slots 75 to 99 and no
  // other thread touches them.
  std::vector<int32_t> results(8 * 25, -1);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The first width differs by thread, which makes each output recognisable: thread 0 writes
      // "ab", thread 2 writes "a  b".
      const std::string widths = std::to_string(t + 1) + ",1";
      for (int i = 0; i < 25; ++i)
        results[t * 25 + i] = HX_ConvertFile(Path("src").c_str(), Path("out" + std::to_string(t)).c_str(), ';', nullptr,
                                             2, 0, widths.c_str());
    });
  // The results and files may be read only after every thread has finished; the lambdas also hold
  // references to locals of this test.
  for (auto& th : threads) th.join();
  EXPECT_EQ(results, std::vector<int32_t>(results.size(), HX_OK));
  for (int t = 0; t < 8; ++t) {
    std::string expected = "a";
    expected.append(static_cast<size_t>(t), ' ');
    expected += "b\r\n";
    EXPECT_EQ(Read(Path("out" + std::to_string(t))), expected);
  }
  // Eight targets and the source make nine.
  EXPECT_EQ(Names().size(), 9u) << "no temporary file left behind";
}

// Besides the files' safety, the rows fix the order of the checks: the source is tried first, then
// the target, then the layout. A call with several faults reports the first in that order, so a
// missing source with no width list gives the source's code.
TEST_F(ConvertFile, RefusedCallsLeaveEveryFileAsItWas) {
  std::filesystem::create_directory(Path("folder"));
  Write(Path("src"), "a;b\r\n");
  Write(Path("old"), "old target");
  Write(Path("afile"), "a file, not a folder");
  // A width item is limited by its length, not its value: "0000000001" means 1 but has ten
  // characters and is refused. The target is fixed-width in all rows, hence no target separator
  // here.
  const struct {
    const char* name;
    const char* source;
    const char* target;
    int32_t sourceSep;
    const char* sourceWidths;
    int32_t fields;
    const char* targetWidths;
    int32_t result;
  } cases[] = {
      {"source missing", "missing", "old", ';', nullptr, 2, "1,1", HX_ERR_SOURCE_NOT_OPENED},
      {"source missing, new target", "missing", "new", ';', nullptr, 2, "1,1", HX_ERR_SOURCE_NOT_OPENED},
      {"source is a folder", "folder", "new", ';', nullptr, 2, "1,1", HX_ERR_SOURCE_NOT_OPENED},
      {"source missing comes before a missing width list", "missing", "new", 0, nullptr, 2, nullptr,
       HX_ERR_SOURCE_NOT_OPENED},
      {"target folder is a regular file", "src", "afile/new", ';', nullptr, 2, "1,1", HX_ERR_FILE_NOT_OPENED},
      {"target folder missing", "src", "nofolder/new", ';', nullptr, 2, "1,1", HX_ERR_FILE_NOT_OPENED},
      {"target is a folder", "src", "folder", ';', nullptr, 2, "1,1", HX_ERR_FILE_NOT_OPENED},
      {"unwritable target comes before a missing width list", "src", "afile/new", ';', nullptr, 2, nullptr,
       HX_ERR_FILE_NOT_OPENED},
      {"fixed source without widths", "src", "old", 0, nullptr, 2, "1,1", HX_ERR_INVALID_ARG},
      {"fixed target without widths", "src", "old", ';', nullptr, 2, nullptr, HX_ERR_INVALID_ARG},
      {"fixed target without widths, new target", "src", "new", ';', nullptr, 2, nullptr, HX_ERR_INVALID_ARG},
      {"fewer target widths than fields", "src", "old", ';', nullptr, 3, "1,1", HX_ERR_INVALID_ARG},
      {"width item over nine characters", "src", "old", ';', nullptr, 1, "1234567890", HX_ERR_INVALID_ARG},
      {"source width item over nine characters", "src", "old", 0, "1,0000000001", 2, "1,1", HX_ERR_INVALID_ARG},
      {"negative field count", "src", "old", ';', nullptr, -1, "1,1", HX_ERR_INVALID_ARG},
  };
  // Taken after the setup, so that any file a refused call creates, such as "new", shows as a
  // difference.
  const auto before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HX_ConvertFile(Path(c.source).c_str(), Path(c.target).c_str(), c.sourceSep, c.sourceWidths, c.fields, 0,
                             c.targetWidths),
              c.result);
    EXPECT_EQ(Read(Path("src")), "a;b\r\n");
    EXPECT_EQ(Read(Path("old")), "old target");
    EXPECT_EQ(Read(Path("afile")), "a file, not a folder");
    // The listing above it does not tell whether something was left inside the folder, so that is
    // checked separately.
    EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
    EXPECT_EQ(Names(), before);
  }
  // A null path is reported with the code of its own side, even though the layout is valid.
  EXPECT_EQ(HX_ConvertFile(nullptr, Path("new").c_str(), ';', nullptr, 1, ',', nullptr), HX_ERR_SOURCE_NOT_OPENED);
  EXPECT_EQ(HX_ConvertFile(Path("src").c_str(), nullptr, ';', nullptr, 1, ',', nullptr), HX_ERR_FILE_NOT_OPENED);
  EXPECT_EQ(Names(), before);
}

#ifdef HXTEST_HAS_FILE_SIZE_LIMIT  // a full disk is played with a file size limit
// The failure comes after the target was accepted, while output is being written, and has the same
// code as a target that cannot be opened.
TEST_F(ConvertFile, AFailedWriteGives2804AndKeepsTheOldTarget) {
  std::string source;
  // Each record becomes 30 + 30 + 10 + 2 = 72 bytes, 1440000 in all, far beyond the limit of 4096.
  for (int i = 0; i < 20000; ++i) source += "field;another field;" + std::to_string(i) + "\r\n";
  Write(Path("src"), source);
  Write(Path("old"), "old target");
  // An existing target, the source itself and a new name: the first two must keep their content,
  // and the third must not appear.
  for (const char* target : {"old", "src", "new"}) {
    SCOPED_TRACE(target);
    const int32_t result = hxtest::WithFileSizeLimit(4096, [&] {
      return HX_ConvertFile(Path("src").c_str(), Path(target).c_str(), ';', nullptr, 3, 0, "30,30,10");
    });
    EXPECT_EQ(result, HX_ERR_FILE_NOT_OPENED);
    EXPECT_EQ(Read(Path("old")), "old target");
    EXPECT_EQ(Read(Path("src")), source);
    EXPECT_EQ(Names(), (std::vector<std::string>{"old", "src"}));
  }
}
#endif

}  // namespace
