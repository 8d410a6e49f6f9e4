// The texts every message is built from: the original 62 built-in English texts exactly (trailing
// blanks included), the entries without a built-in text, and replacement by number.
#include "settings/message_table.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::settings {
namespace {

// Entry n of the built-in table; the four entries 57 to 60 have no built-in text.
const char* const kExpected[MessageTable::kOriginalSize] = {
    "Error",
    "Sending passphrase",
    "Sending password",
    "Yes, store key in registry",
    "Accept key but do not store key in registry",
    "User canceled connection",
    "OK",
    "Cancel",
    "Passphrase Needed",
    "Enter passphrase for ",
    "Allow Blank Passphrase?",
    "Password Needed",
    "Enter password for ",
    "Using executable",
    "Using arguments",
    "Using keyfile",
    "Launching",
    "Using blank pass phrase",
    "Disco&nnect",
    "Launching executable",
    "Connecting to",
    "Connected to",
    "Connection is stable",
    "FATAL ERROR: Error launching executable",
    "Disconnected",
    "Reconnecting in",
    "second(s)",
    "attempt",
    "of",
    "FATAL ERROR: SSH connection was terminated unexpectedly",
    "Disconnected",
    "Done",
    "Co&nnect",
    "Show",
    "Hide",
    "Click to visit Authors Website",
    "About Quillmarsh",
    "Switched to profile",
    "Profile",
    "Local",
    "Remote",
    "Connect",
    "Manually terminated",
    "Passphrase",
    "Password",
    "Value can not be blank and must be between 1 and ",
    "Resetting to default of ",
    "Create Profile",
    "Name for Profile",
    "Hostname, IP Address or Saved Putty Session Name",
    "Max length 100 characters",
    "Slow Poll Rate to once a second (Note: makes application GUI less responsive!)",
    "In Seconds",
    "File must be named keyfile.ppk",
    "Show all plink.exe messages",
    "Strip Port Connection Messages from Status Window",
    "Close Quillmarsh?",
    "",
    "",
    "",
    "",
    "Missed too many pings, restarting",
};

// Compares by content and position, so a text moved to another number fails just as a changed one
// does.
TEST(MessageTableTest, EveryBuiltInTextExactly) {
  MessageTable m;
  m.SetBuiltIn();
  for (int n = 0; n < MessageTable::kOriginalSize; ++n) {
    SCOPED_TRACE("entry " + std::to_string(n));
    EXPECT_EQ(m[n], kExpected[n]);
  }
}

// Entries 9, 12, 45 and 46 are beginnings that a value follows, as in "Enter password for ", so
// each must end in exactly one blank.
TEST(MessageTableTest, TrailingBlanksAndEmptyEntries) {
  MessageTable m;
  m.SetBuiltIn();
  for (int n : {9, 12, 45, 46}) {
    SCOPED_TRACE("entry " + std::to_string(n));
    // Guards the next two lines, since back() and the index size() - 2 are undefined or out of
    // range on an empty text.
    ASSERT_FALSE(m[n].empty());
    EXPECT_EQ(m[n].back(), ' ');
    EXPECT_NE(m[n][m[n].size() - 2], ' ');
  }
  for (int n = 57; n <= 60; ++n) EXPECT_EQ(m[n], "") << "entry " << n;
  // The ampersand is part of the stored text; in a caption it marks the letter that serves as the
  // access key.
  EXPECT_EQ(m[18], "Disco&nnect");
  EXPECT_EQ(m[32], "Co&nnect");
}

// Two entries share one text but are told apart by number, so translating entry 30 must leave
// entry 24 in English.
TEST(MessageTableTest, DisconnectedEntriesAreSeparate) {
  MessageTable m;
  m.SetBuiltIn();
  EXPECT_EQ(m[24], "Disconnected");
  EXPECT_EQ(m[30], "Disconnected");
  ASSERT_TRUE(m.Set(30, "Getrennt"));
  EXPECT_EQ(m[24], "Disconnected");
  EXPECT_EQ(m[30], "Getrennt");
}

TEST(MessageTableTest, SetReplacesOneEntryAndRefusesNumbersOutsideTheTable) {
  MessageTable m;
  m.SetBuiltIn();
  EXPECT_TRUE(m.Set(0, "Fehler"));
  // Entry 57 has no built-in text but can still be given one; 61 is the last of the entries in
  // kExpected.
  EXPECT_TRUE(m.Set(57, "Label text"));
  EXPECT_TRUE(m.Set(61, "Zu viele Pings verloren"));
  EXPECT_FALSE(m.Set(-1, "x"));
  // kSize is the first number past the end, so the highest one accepted is kSize - 1.
  EXPECT_FALSE(m.Set(MessageTable::kSize, "x"));
  EXPECT_EQ(m[0], "Fehler");
  EXPECT_EQ(m[57], "Label text");
  EXPECT_EQ(m[61], "Zu viele Pings verloren");
  // Starts at 1 because entry 0 was replaced, and skips the two others that were. The rest must be
  // untouched, also by the two refused calls.
  for (int n = 1; n < MessageTable::kOriginalSize; ++n) {
    if (n == 57 || n == 61) continue;
    EXPECT_EQ(m[n], kExpected[n]) << "entry " << n;
  }
}

// The same two numbers that Set answers with false make the read throw, as there is no text to
// return.
TEST(MessageTableTest, ReadingOutsideTheTableThrows) {
  MessageTable m;
  EXPECT_THROW(m[MessageTable::kSize], std::out_of_range);
  EXPECT_THROW(m[-1], std::out_of_range);
}

// A translation may put the values in another order than the English text; a stray "%" or a
// placeholder without a value stays visible rather than eating text.
TEST(MessageTableTest, PlaceholdersTakeTheirValuesWhereverTheTextPutsThem) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Port %1 is held by %2", "Port 8080 is held by socat"},
      {"%2 belegt Port %1", "socat belegt Port 8080"},
      {"100%% of %1", "100% of 8080"},
      {"%3 and %", "%3 and %"},
      {"no values here", "no values here"},
  };
  // The list gives %1 the value "8080" and %2 the value "socat". "%%" becomes one "%", so "100%%
  // of %1" gives "100% of 8080", while "%3" has no third value and stays as written.
  for (const Case& c : cases)
    EXPECT_EQ(MessageTable::FormatText(c.text, {"8080", "socat"}), c.want) << c.text;
}

// InUse is static and takes only a number, so it can't know what Set did to one table; the
// comparison therefore uses a table that holds just the built-in texts.
TEST(MessageTableTest, LaterEntriesAreInUseOnlyWithABuiltInText) {
  MessageTable m;
  m.SetBuiltIn();
  // This includes 57 to 60, which count as in use although their text is empty. From kOriginalSize
  // on, an empty text means not in use.
  for (int n = 0; n < MessageTable::kOriginalSize; ++n) EXPECT_TRUE(MessageTable::InUse(n)) << n;
  for (int n = MessageTable::kOriginalSize; n < MessageTable::kSize; ++n)
    EXPECT_EQ(MessageTable::InUse(n), !m[n].empty()) << n;
}

}  // namespace
}  // namespace qm::settings
