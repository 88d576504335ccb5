/*
 * Tests SettingsFile, which reads and writes sectioned key = value text. parse and read build
 * sections, and raw_view shows them unexpanded. get_text, get_int, get_real and same_content
 * expand %(name)s references and %% escapes, looking first in the asking section and then in
 * DEFAULT. set, add_section, to_text and write_atomically change a file and save it. Parse and
 * lookup errors are thrown as SettingsError, while file-system faults are thrown as Failure.
 */
#include "core/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::listing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using Entries = std::vector<std::pair<std::string, std::string>>;
using Raw = std::vector<std::pair<std::string, Entries>>;

// Copies each section's name and unexpanded entries, so tests compare the text as written; DEFAULT
// is absent because raw_view leaves it out.
Raw raw(const SettingsFile& file) {
  Raw view;
  for (const auto& section : file.raw_view()) view.emplace_back(section.name, section.entries);
  return view;
}

struct ParseCase {
  const char* what;
  std::string text;
  Raw expected;
};

TEST(SettingsFileParse, ReadsSectionsKeysAndValues) {
  // Keys are lower-cased and trimmed, and values are trimmed. The first = or : splits the line.
  // Only lines whose first non-blank character is # or ; are comments. A line indented beyond its
  // key line continues the value, keeping inner blank lines and dropping trailing ones. CR and
  // CRLF line ends read like LF.
  const std::vector<ParseCase> cases = {
      {"delimiters, key folding and stripping",
       "[Main]\n Key One = a \nSecond: b\nthird=x:y\nfourth : p=q\nempty =\n",
       {{"Main", {{"key one", "a"}, {"second", "b"}, {"third", "x:y"}, {"fourth", "p=q"}, {"empty", ""}}}}},
      {"comments are whole lines only",
       "# top\n; top\n\n[S]\n# c\na = 1 ; not a comment\n  ; indented comment\nb = #2\n",
       {{"S", {{"a", "1 ; not a comment"}, {"b", "#2"}}}}},
      {"header name is the exact text up to the first ]",
       "  [ Mixed Case ] trailing\nk=v\n[x]y]\nk=w\n[Empty]\n",
       {{" Mixed Case ", {{"k", "v"}}}, {"x", {{"k", "w"}}}, {"Empty", {}}}},
      {"continuation lines, inner blank lines kept, trailing ones dropped",
       "[S]\nmulti = first\n  second\n\tthird\n\n  fifth\n\n\nnext = 1\n\n\n",
       {{"S", {{"multi", "first\nsecond\nthird\n\nfifth"}, {"next", "1"}}}}},
      {"continuation is relative to the key line's indentation",
       "[S]\n  a = 1\n    more\n  b = 2\n",
       {{"S", {{"a", "1\nmore"}, {"b", "2"}}}}},
      {"comments inside a value neither end nor extend it",
       "[S]\nm = 1\n# note\n  2\n",
       {{"S", {{"m", "1\n2"}}}}},
      {"empty first line and a bracketed continuation",
       "[S]\nm =\n  x\n  [T]\n",
       {{"S", {{"m", "\nx\n[T]"}}}}},
      {"CRLF line ends", "[S]\r\na = 1\r\n  2\r\nb = 3",
       {{"S", {{"a", "1\n2"}, {"b", "3"}}}}},
      {"CR line ends", "[S]\ra = 1\r  2\rb = 3\r",
       {{"S", {{"a", "1\n2"}, {"b", "3"}}}}},
      {"DEFAULT is not part of the raw view, a key may repeat across sections",
       "[DEFAULT]\nd = 1\n[S]\nd = 2\n[T]\nd = 3\n",
       {{"S", {{"d", "2"}}}, {"T", {{"d", "3"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(raw(SettingsFile::parse(c.text)), c.expected);
  }
}

TEST(SettingsFileParse, ListsSectionsInFileOrderWithoutDefault) {
  // DEFAULT holds keys but is neither listed by sections nor reported by has_section, and section
  // names are case-sensitive.
  const auto file = SettingsFile::parse("[b]\n[DEFAULT]\nx = 1\n[a]\n");
  EXPECT_EQ(file.sections(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(file.has_section("a"));
  EXPECT_FALSE(file.has_section("A"));
  EXPECT_FALSE(file.has_section("DEFAULT"));
}

TEST(SettingsFileParse, RefusesBrokenTextNamingTheLine) {
  // Each case names the line the error must cite, counted from 1 across blank and comment lines.
  // The errors are a key before any header, a line with no delimiter, an empty key, a repeated
  // section, a key repeated in another case, a second DEFAULT, a CRLF file's bad line and an empty
  // header.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = 1\n[S]\n", "line 1:"},
      {"\n# c\n[S]\nno delimiter here\n", "line 4:"},
      {"[S]\n = value\n", "line 2:"},
      {"[S]\n[T]\n[S]\n", "line 3:"},
      {"[S]\nKey = 1\nkey = 2\n", "line 3:"},
      {"[DEFAULT]\n[DEFAULT]\n", "line 2:"},
      {"[S]\r\na = 1\r\nbad\r\n", "line 3:"},
      {"[S]\n[]\n", "line 2:"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    try {
      SettingsFile::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& failure) {
      // Only the line reference is checked, not the rest of the message.
      EXPECT_NE(std::string(failure.what()).find(line), std::string::npos) << failure.what();
    }
  }
}

TEST(SettingsFileRead, MissingFileReadsAsEmpty) {
  const TempDir dir;
  // read treats an absent file as empty text, so to_text gives nothing.
  const auto file = SettingsFile::read(dir / "absent.cfg");
  EXPECT_TRUE(file.sections().empty());
  EXPECT_EQ(file.to_text(), "");
}

TEST(SettingsFileRead, ReadsAFileFromDiskAndRefusesABrokenOne) {
  const TempDir dir;
  write_file(dir / "good.cfg", "[S]\r\nKey = value\r\n");
  // The CR of each CRLF line end is not part of the value, and key is found although the file
  // spells it Key.
  EXPECT_EQ(SettingsFile::read(dir / "good.cfg").get_text("S", "key"), "value");
  write_file(dir / "bad.cfg", "[S]\nno delimiter\n");
  // read still parses its text, so broken text throws just as parse does.
  EXPECT_THROW(SettingsFile::read(dir / "bad.cfg"), SettingsError);
}

TEST(SettingsFileReadExisting, MissingOrUnreadableFileFailsWithTheReasonAndThePath) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "folder.cfg");
  std::filesystem::create_symlink("loop.cfg", dir / "loop.cfg");
  write_file(dir / "good.cfg", "[S]\nk = v\n");
  // Root reads a file of mode 000 all the same, so the cases that stay
  // unreadable for root are a folder and a link that points at itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"absent.cfg", "No such file or directory"},
      {"folder.cfg", "Is a directory"},
      {"loop.cfg", "Too many levels of symbolic links"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    try {
      SettingsFile::read_existing(dir / name);
      ADD_FAILURE() << "read";
    } catch (const Failure& failure) {
      // The message is exactly cannot read, the path and the system's reason text.
      EXPECT_EQ(std::string(failure.what()), "cannot read " + (dir / name).string() + ": " + reason);
    }
    // read, unlike read_existing, gives an empty file for every one of these cases.
    EXPECT_TRUE(SettingsFile::read(dir / name).sections().empty()) << "the lenient read stays lenient";
  }
  EXPECT_EQ(SettingsFile::read_existing(dir / "good.cfg").get_text("S", "k"), "v");
}

// Shared by the expansion tests. DEFAULT supplies base and path, S holds values that expand,
// escape or fail in each way, and T overrides base and root, so DEFAULT's path expands differently
// there.
const char* const EXPANSION_TEXT =
    "[DEFAULT]\n"
    "base = /srv\n"
    "path = %(root)s/x\n"
    "[S]\n"
    "root = /r\n"
    "percent = 100%%\n"
    "escaped = %%(base)s\n"
    "own = %(base)s/audio\n"
    "upper = %(BASE)s\n"
    "nested = %(own)s/%(name)s.wav\n"
    "name = page\n"
    "lone = 50% off\n"
    "bad_ref = %(name)d\n"
    "missing_ref = %(nowhere)s\n"
    "loop = %(loop)s\n"
    "[T]\n"
    "base = /home\n"
    "root = /t\n"
    "mine = %(base)s\n";

TEST(SettingsFileGet, ExpandsEscapesAndReferences) {
  const auto file = SettingsFile::parse(EXPANSION_TEXT);
  // Worked case: S.nested is %(own)s/%(name)s.wav, own is %(base)s/audio, and base comes from
  // DEFAULT as /srv, giving /srv/audio/page.wav. Reference names and asked keys are lower-cased,
  // so %(BASE)s and PATH both resolve.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"S", "percent", "100%"},
      {"S", "escaped", "%(base)s"},
      {"S", "own", "/srv/audio"},
      {"S", "upper", "/srv"},
      {"S", "nested", "/srv/audio/page.wav"},
      {"S", "PATH", "/r/x"},  // a DEFAULT value expands in the asking section
      {"T", "path", "/t/x"},
      {"T", "mine", "/home"},  // own key before DEFAULT's
      {"DEFAULT", "base", "/srv"},
  };
  for (const auto& [section, key, expected] : cases) {
    SCOPED_TRACE(section + "." + key);
    EXPECT_EQ(file.get_text(section, key), expected);
  }
}

TEST(SettingsFileGet, FailuresNameSectionAndKey) {
  const auto file = SettingsFile::parse(EXPANSION_TEXT);
  // Each case fails a different way: a lone %, a reference ending in d instead of s, a reference
  // to no key, a key naming itself, an absent key and an absent section. The message must quote
  // both the section and the key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"S", "lone"}, {"S", "bad_ref"}, {"S", "missing_ref"}, {"S", "loop"}, {"S", "absent"}, {"None", "root"},
  };
  for (const auto& [section, key] : cases) {
    SCOPED_TRACE(section + "." + key);
    try {
      file.get_text(section, key);
      ADD_FAILURE() << "no failure";
    } catch (const SettingsError& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find("\"" + section + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("\"" + key + "\""), std::string::npos) << message;
    }
  }
}

// Section S, where k0 refers to k1, ..., k{n-1} to kn, which holds `end`;
// `first_line` (a key of its own) comes before the chain.
SettingsFile reference_chain(int references, const std::string& end = "end", const std::string& first_line = "") {
  std::string text = "[S]\n" + first_line;
  for (int k = 0; k < references; ++k) {
    // For references = 2 this writes k0 = %(k1)s and k1 = %(k2)s, then k2 = end below, so k0 takes
    // two levels to reach end.
    text += "k" + std::to_string(k) + " = %(k" + std::to_string(k + 1) + ")s\n";
  }
  text += "k" + std::to_string(references) + " = " + end + "\n";
  return SettingsFile::parse(text);
}

TEST(SettingsFileGet, ReferencesNestAtMostTenDeep) {
  // A chain of ten references still expands; an eleventh level throws.
  EXPECT_EQ(reference_chain(10).get_text("S", "k0"), "end");
  EXPECT_THROW(reference_chain(11).get_text("S", "k0"), SettingsError);
}

// The same chain, asked for through a value that names its plain end first:
// the end, once expanded near the top, must still count its full depth when
// the chain reaches it again.
SettingsFile chain_named_end_first(int references) {
  // top names the chain's last key directly, then k0, and the end value 100%% expands to 100%.
  return reference_chain(references, "100%%", "top = %(k" + std::to_string(references) + ")s %(k0)s\n");
}

TEST(SettingsFileGet, ReferenceNamedTwiceCountsItsDeepestNesting) {
  // With 8 references the deepest path from top through k0 stays within the limit, and with 9 it
  // passes it, although the last key was already expanded just below top.
  EXPECT_EQ(chain_named_end_first(8).get_text("S", "top"), "100% 100%");
  EXPECT_THROW(chain_named_end_first(9).get_text("S", "top"), SettingsError);
}

// DEFAULT keys k0..k{keys-1}: k0 holds `seed`, each later one names the one
// before `copies` times. Section "Tone" asks for the last one.
std::string reference_fan(int keys, int copies, const std::string& seed) {
  // For keys = 3, copies = 2 and seed tone: k0 = tone, k1 = %(k0)s%(k0)s and k2 = %(k1)s%(k1)s,
  // which expands to tone four times. The result holds copies^(keys-1) seeds.
  std::string text = "[DEFAULT]\nk0 = " + seed + "\n";
  for (int k = 1; k < keys; ++k) {
    text += "k" + std::to_string(k) + " = ";
    for (int copy = 0; copy < copies; ++copy) text += "%(k" + std::to_string(k - 1) + ")s";
    text += "\n";
  }
  return text + "[Tone]\natone = 500\ndescription = %(k" + std::to_string(keys - 1) + ")s\n";
}

TEST(SettingsFileGet, ExpansionPastSixtyFourKibFailsThatValueOnly) {
  // Sizes: two 32768-byte halves plus a period make 65537 bytes, one past the 65536 cap. A 4-byte
  // seed copied 8 times per level gives 4 × 8^5 = 131072 bytes for six keys, and 4 × 8^8 = 64 MiB
  // for nine.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one byte past the cap",
       "[S]\natone = 500\nhalf = " + std::string(32'768, 'x') + "\ndescription = %(half)s%(half)s.\n"},
      {"six levels, 128 KiB", reference_fan(6, 8, "tone")},
      {"nine levels: a 0.5 kB file asking for 64 MiB", reference_fan(9, 8, "tone")},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const auto file = SettingsFile::parse(text);
    // The value's section is the first one listed, S or Tone, since DEFAULT is never listed.
    const std::string section = file.sections().front();
    try {
      file.get_text(section, "description");
      ADD_FAILURE() << "expanded";
    } catch (const SettingsError& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "section \"" + section + "\", key \"description\": the value expands to more than 65536 bytes");
    }
    // find_text reports the oversized value as absent instead of throwing.
    EXPECT_FALSE(file.find_text(section, "description"));
    EXPECT_EQ(file.get_text(section, "atone"), "500") << "the other keys still read";
    // same_content expands every value, so even comparing the file with itself throws.
    EXPECT_THROW(file.same_content(file), SettingsError);
  }
  const auto at_the_cap =
      SettingsFile::parse("[S]\nhalf = " + std::string(32'768, 'x') + "\nfull = %(half)s%(half)s\n");
  // Exactly 65536 bytes, the two halves with no period, is still allowed.
  EXPECT_EQ(at_the_cap.get_text("S", "full").size(), SettingsFile::MAX_VALUE_BYTES);
}

// Each key names the one before 200 times and the first is empty: nothing
// grows, but expanding every reference afresh would take 200^9 steps.
TEST(SettingsFileGet, ManyReferencesToOneKeyAreExpandedOnce) {
  // Every level is empty, so the answer is empty text; what matters is that the call finishes.
  EXPECT_EQ(SettingsFile::parse(reference_fan(10, 200, "")).get_text("Tone", "description"), "");
}

TEST(SettingsFileGet, ConvertsWholeAndRealNumbers) {
  const auto file = SettingsFile::parse(
      "[N]\nplain = 42\nblanks = \t 7  \nplus = +3\nminus = -12\nref = %(plain)s\n"
      "real = 0.02\nexp = -1.5e3\nplus_real = +2.5\nbare = .5\n");
  const std::vector<std::pair<std::string, long long>> wholes = {
      {"plain", 42}, {"blanks", 7}, {"plus", 3}, {"minus", -12}, {"ref", 42}};
  for (const auto& [key, expected] : wholes) EXPECT_EQ(file.get_int("N", key), expected) << key;
  const std::vector<std::pair<std::string, double>> reals = {
      {"real", 0.02}, {"exp", -1500.0}, {"plus_real", 2.5}, {"bare", 0.5}, {"blanks", 7.0}};
  for (const auto& [key, expected] : reals) EXPECT_EQ(file.get_real("N", key), expected) << key;
}

TEST(SettingsFileGet, RefusesTextThatIsNotANumber) {
  // get_int refuses fractions, empty text, trailing letters, hex, doubled signs, inner blanks and
  // digit separators.
  for (const std::string value : {"1.0", "", "12a", "0x10", "+-1", "1 2", "1_000"}) {
    const auto file = SettingsFile::parse("[N]\nv = " + value + "\n");
    EXPECT_THROW(file.get_int("N", "v"), SettingsError) << value;
  }
  // get_real refuses empty text, a comma as decimal point, words, inf and nan, doubled signs, a
  // bare exponent and trailing letters.
  for (const std::string value : {"", "1,5", "abc", "inf", "nan", "+-1", "1e", "2.5x"}) {
    const auto file = SettingsFile::parse("[N]\nv = " + value + "\n");
    EXPECT_THROW(file.get_real("N", "v"), SettingsError) << value;
  }
}

TEST(SettingsFileCompare, ComparesExpandedContentInAnyOrder) {
  const auto base = SettingsFile::parse("[DEFAULT]\nroot = /a\n[S]\nx = 1\npath = %(root)s/b\n[T]\ny = 2\n");
  // Files are equal when they hold the same sections and keys with the same expanded values,
  // whatever the order, comments, key case, delimiter or spacing. Different section-name case,
  // extra sections or keys, or DEFAULT's keys moved into sections make them different.
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"reordered, commented, key case and spacing",
       "# hi\n[T]\nY=2\n\n[S]\n  PATH : %(root)s/b\nx=1\n[DEFAULT]\nroot=/a\n", true},
      {"literal text equal to the expansion", "[DEFAULT]\nroot = /a\n[S]\nx = 1\npath = /a/b\n[T]\ny = 2\n", true},
      {"changed value", "[DEFAULT]\nroot = /a\n[S]\nx = 2\npath = %(root)s/b\n[T]\ny = 2\n", false},
      {"extra section", "[DEFAULT]\nroot = /a\n[S]\nx = 1\npath = %(root)s/b\n[T]\ny = 2\n[U]\n", false},
      {"section name case", "[DEFAULT]\nroot = /a\n[s]\nx = 1\npath = %(root)s/b\n[T]\ny = 2\n", false},
      {"extra DEFAULT key", "[DEFAULT]\nroot = /a\nz = 0\n[S]\nx = 1\npath = %(root)s/b\n[T]\ny = 2\n", false},
      {"DEFAULT key moved into the sections", "[S]\nx = 1\nroot = /a\npath = /a/b\n[T]\ny = 2\nroot = /a\n",
       false},
  };
  for (const auto& [what, text, equal] : cases) {
    SCOPED_TRACE(what);
    const auto other = SettingsFile::parse(text);
    EXPECT_EQ(base.same_content(other), equal);
    // Both directions are checked, so the result must not depend on which file asks.
    EXPECT_EQ(other.same_content(base), equal);
  }
}

TEST(SettingsFileCompare, UnexpandableValueFailsTheComparison) {
  const auto good = SettingsFile::parse("[S]\nx = 1\n");
  const auto bad = SettingsFile::parse("[S]\nx = 1%\n");
  // A value with a lone % cannot expand, so a file holding one throws on either side of the
  // comparison instead of giving false.
  EXPECT_THROW(good.same_content(bad), SettingsError);
  EXPECT_THROW(bad.same_content(bad), SettingsError);
}

TEST(SettingsFileWrite, WritesTheWritersForm) {
  // The input has a comment, a mixed-case key, a : delimiter, a three-line value with a blank
  // line, DEFAULT after S, and an empty section.
  const auto file = SettingsFile::parse(
      "; gone\n[S]\nB=2\na = line one\n  line two\n\n  line four\nempty=\n[DEFAULT]\nk : v\n[Empty]\n");
  // The written form puts DEFAULT first and drops comments. It lower-cases keys, writes key =
  // value, indents continuation lines with a tab, writes a blank inner line as a lone tab, and
  // ends each section with an empty line.
  EXPECT_EQ(file.to_text(),
            "[DEFAULT]\nk = v\n\n"
            "[S]\nb = 2\na = line one\n\tline two\n\t\n\tline four\nempty = \n\n"
            "[Empty]\n\n");
  EXPECT_EQ(SettingsFile::parse("[S]\nx = 1\n").to_text(), "[S]\nx = 1\n\n");
}

TEST(SettingsFileWrite, WrittenTextReadsBackUnchanged) {
  auto file = SettingsFile::parse("[DEFAULT]\nx = 0\nd = %(x)s!\n[S]\nx = 1\n");
  // These values cover a blank inner line, a leading line break, and an escape next to a
  // reference, each of which the written form must carry back.
  file.set("S", "multi", "one\n\nthree");
  file.set("S", "leading", "\nsecond");
  file.set("S", "escaped", "100%% of %(x)s");
  const auto again = SettingsFile::parse(file.to_text());
  EXPECT_EQ(raw(again), raw(file));
  EXPECT_TRUE(again.same_content(file));
  EXPECT_EQ(again.get_text("S", "multi"), "one\n\nthree");
  // d comes from DEFAULT but expands with S's x, so it reads 1! after the round trip.
  EXPECT_EQ(again.get_text("S", "d"), "1!");
}

TEST(SettingsFileSet, ExistingKeyKeepsItsPlaceNewKeyIsAppended) {
  auto file = SettingsFile::parse("[S]\nfirst = 1\nsecond = 2\n[T]\n");
  // FIRST is lower-cased onto first and replaced in place, while Third is new and goes to the end
  // of S.
  file.set("S", "FIRST", "one");
  file.set("S", "Third", "3");
  file.add_section("U");
  file.set("U", "k", "v");
  EXPECT_EQ(raw(file), (Raw{{"S", {{"first", "one"}, {"second", "2"}, {"third", "3"}}},
                            {"T", {}},
                            {"U", {{"k", "v"}}}}));
}

TEST(SettingsFileSet, RefusesLonePercentAndMissingOrRepeatedSections) {
  auto file = SettingsFile::parse("[S]\nkept = old\n");
  const Raw before = raw(file);
  // Each rejected value holds a % that is neither %% nor a complete %(name)s. set throws and
  // leaves the file as it was.
  for (const std::string value : {"50%", "%", "%(name)", "%()s", "%d", "a %(b)s %"}) {
    EXPECT_THROW(file.set("S", "kept", value), SettingsError) << value;
  }
  // Setting a key in an absent section, and adding an existing section or DEFAULT, also throw
  // without changing the file.
  EXPECT_THROW(file.set("Missing", "k", "v"), SettingsError);
  EXPECT_THROW(file.add_section("S"), SettingsError);
  EXPECT_THROW(file.add_section("DEFAULT"), SettingsError);
  EXPECT_EQ(raw(file), before);
  // Escapes and references are accepted whether or not the named key exists.
  for (const std::string value : {"100%%", "%(a)s and %%", "%%(a)s", "%%%(a)s"}) {
    EXPECT_NO_THROW(file.set("S", "kept", value)) << value;
  }
}

TEST(SettingsFileWriteAtomically, ReplacesTheFileKeepingItsMode) {
  const TempDir dir;
  const auto target = dir / "tones.cfg";
  // The old text is longer than the new one, so any of its tail left behind would make the read
  // below differ.
  write_file(target, "old text that is longer than the new one\n");
  ::chmod(target.c_str(), 0640);
  const auto file = SettingsFile::parse("[S]\nx = 1\n");
  file.write_atomically(target);
  EXPECT_EQ(read_file(target), file.to_text());
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Only tones.cfg remains: no temporary file is left in the folder.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"tones.cfg"});
}

TEST(SettingsFileWriteAtomically, WritesThroughAChainOfSymbolicLinks) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  const auto target = dir / "shared" / "config.cfg";
  write_file(target, "[S]\nx = old\n");
  ::chmod(target.c_str(), 0640);
  // config.cfg points relatively to hop.cfg, which points absolutely to shared/config.cfg, so the
  // write must follow two hops.
  std::filesystem::create_symlink(target, dir / "hop.cfg");        // absolute
  std::filesystem::create_symlink("hop.cfg", dir / "config.cfg");  // relative to its folder
  const auto file = SettingsFile::parse("[S]\nx = new\n");
  file.write_atomically(dir / "config.cfg");
  // Both links survive, and only the final target's content and mode are checked as replaced and
  // kept.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.cfg"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "hop.cfg"));
  EXPECT_EQ(read_file(target), file.to_text());
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Neither folder holds anything extra after the write.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"config.cfg", "hop.cfg", "shared"}));
  EXPECT_EQ(listing(dir / "shared"), std::vector<std::string>{"config.cfg"});

  std::filesystem::create_symlink("loop.cfg", dir / "loop.cfg");
  // A link pointing at itself never resolves, so the write throws and the link stays.
  EXPECT_THROW(file.write_atomically(dir / "loop.cfg"), Failure);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "loop.cfg"));
}

TEST(SettingsFileWriteAtomically, FailureLeavesNoTraceBehind) {
  const TempDir dir;
  const auto file = SettingsFile::parse("[S]\nx = 1\n");
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "folder" / "inside", "kept");
  // A folder as the target throws and its content is untouched, and a missing parent folder throws
  // too.
  EXPECT_THROW(file.write_atomically(dir / "folder"), Failure);
  EXPECT_EQ(read_file(dir / "folder" / "inside"), "kept");
  EXPECT_THROW(file.write_atomically(dir / "absent" / "x.cfg"), Failure);
  // No stray file is left by either failed write.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"folder"});
}

// Makes writes beyond `bytes` fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The handler is swapped in the initializer, before the limit is lowered, so SIGXFSZ is already
  // ignored when the limit takes effect.
  explicit FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // limit back without privilege.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  void (*previous_handler_)(int);
  rlimit saved_{};
};

TEST(SettingsFileWriteAtomically, WriteFailingHalfwayLeavesTheTargetUnchanged) {
  const TempDir dir;
  const auto target = dir / "config.cfg";
  const std::string original = "[S]\nx = original\n";
  write_file(target, original);
  auto file = SettingsFile::parse(original);
  // A 4096-byte value makes the written text pass the 1024-byte limit partway through the write.
  file.set("S", "x", std::string(4096, 'n'));
  {
    const FileSizeLimit limit(1024);
    EXPECT_THROW(file.write_atomically(target), Failure);
  }
  // The target keeps its original text and the folder holds no temporary file.
  EXPECT_EQ(read_file(target), original);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"config.cfg"});
}

}  // namespace
}  // namespace korvane
