/*
 * Pins down the text of a login item for XDG desktops and for macOS, and checks that reading it
 * back gives the same program. The spellings() table of awkward paths feeds three tests: one
 * compares the written lines, one reads them back, and one hands them to desktop-file-validate.
 * Further tests alter a written entry to see whether the reader notices that it was switched off
 * or belongs to someone else. Only the validator test needs a file on disk; the others work on
 * strings.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "login_item/login_item_text.h"
#include "os/process.h"

namespace tw::login_item {
namespace {

using os::LoginItemKind;

// An ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a
// failure and an empty string goes back, in which the caller's searches find nothing.
std::string entry_text(const fs::path& executable) {
    auto text = login_item_text(LoginItemKind::xdg_autostart, executable);
    if (!text) ADD_FAILURE() << text.error();
    return text ? *text : std::string();
}

// The whole text is compared, so a new, missing or moved key shows up here. Exec is quoted even
// when the path has no special character, while TryExec holds the bare path.
TEST(DesktopEntry, IsTheApplicationByItsAbsolutePath) {
    EXPECT_EQ(entry_text("/usr/lib/tidewharf-host/tidewharf-host"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tidewharf Host\n"
              "Comment=Manage the local bridge between your phone and this computer\n"
              "Exec=\"/usr/lib/tidewharf-host/tidewharf-host\"\n"
              "TryExec=/usr/lib/tidewharf-host/tidewharf-host\n"
              "Icon=io.tidewharf.Host\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n"
              "X-Tidewharf-Login-Item=true\n");
    EXPECT_EQ(login_item_file_name(LoginItemKind::xdg_autostart), "io.tidewharf.Host.desktop");
}

// Each path as the Exec and TryExec lines of the file must spell it: the
// argument quoting first, then the string escaping, which doubles every
// backslash again.
struct Spelling {
    // The path as the file system knows it, with nothing escaped.
    std::string path;
    // The Exec value with its surrounding quotes, after both steps.
    std::string exec;
    // TryExec is a plain string and not a command line, so it gets the string escaping alone: no
    // quotes, and no doubled percent sign.
    std::string try_exec;
};

// A dollar sign becomes \$ by quoting and \\$ by string escaping. One backslash becomes two and
// then four in Exec, but only two in TryExec. A percent sign is doubled in Exec because it would
// otherwise start a field code such as %u. A semicolon, an apostrophe and non-ASCII letters stay
// as they are inside the quotes.
const std::vector<Spelling>& spellings() {
    static const std::vector<Spelling> table{
        {"/opt/Tidewharf Host/tidewharf-host", R"("/opt/Tidewharf Host/tidewharf-host")",
         "/opt/Tidewharf Host/tidewharf-host"},
        {"/opt/a$HOME/host", R"("/opt/a\\$HOME/host")", "/opt/a$HOME/host"},
        {R"(/opt/say "hi"/host)", R"("/opt/say \\"hi\\"/host")", R"(/opt/say "hi"/host)"},
        {"/opt/`cmd`/host", R"("/opt/\\`cmd\\`/host")", "/opt/`cmd`/host"},
        {R"(/opt/back\slash/host)", R"("/opt/back\\\\slash/host")", R"(/opt/back\\slash/host)"},
        {"/opt/100%u/host", R"("/opt/100%%u/host")", "/opt/100%u/host"},
        {"/opt/it's;here/主机", R"("/opt/it's;here/主机")", "/opt/it's;here/主机"},
    };
    return table;
}

TEST(DesktopEntry, QuotesAndEscapesThePathByTheDesktopEntryRules) {
    for (const auto& s : spellings()) {
        SCOPED_TRACE(s.path);
        EXPECT_EQ(desktop_exec_argument(s.path), s.exec);
        const std::string text = entry_text(s.path);
        // The newline in front keeps the search from matching the end of the TryExec line, and the
        // one behind makes sure that the value ends there.
        EXPECT_NE(text.find("\nExec=" + s.exec + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nTryExec=" + s.try_exec + "\n"), std::string::npos) << text;
    }
}

TEST(DesktopEntry, ReadsBackTheProgramFromTryExecAndFromExec) {
    for (const auto& s : spellings()) {
        SCOPED_TRACE(s.path);
        const std::string text = entry_text(s.path);
        const auto entry = read_login_item(LoginItemKind::xdg_autostart, text);
        EXPECT_TRUE(entry.ours);
        EXPECT_FALSE(entry.disabled);
        EXPECT_EQ(entry.program, s.path);

        std::string without_try_exec = text;
        // Removes the TryExec line so that the reader has to undo both layers of the Exec value.
        // The length counts the escaped spelling and the newline: for /opt/100%u/host that is 8 +
        // 15 + 1 = 24 characters. With a backslash in the path the escaped form is longer than the
        // path, so the path's own length would leave a piece behind.
        without_try_exec.erase(text.find("TryExec="), ("TryExec=" + s.try_exec + "\n").size());
        EXPECT_EQ(read_login_item(LoginItemKind::xdg_autostart, without_try_exec).program, s.path);
    }
}

// An independent check of the quoting rules, which the table could have misread in the same way as
// the code.
TEST(DesktopEntry, PassesTheDistributionsValidator) {
    const auto validator = os::find_on_path("desktop-file-validate", "/usr/bin:/bin");
    ASSERT_TRUE(validator) << "desktop-file-validate comes with scripts/setup (desktop-file-utils)";
    test::TempDir dir;
    for (const auto& s : spellings()) {
        SCOPED_TRACE(s.path);
        // The name keeps its .desktop ending because the validator objects to other endings. Each
        // pass overwrites the file.
        const fs::path file = dir / "io.tidewharf.Host.desktop";
        test::write_text(file, entry_text(s.path));
        os::ProcessOptions options;
        options.program = validator->string();
        options.args = {file.string()};
        auto run = os::run_process(options);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_TRUE(run->success()) << run->out << run->err;
        // The validator can print a warning or a hint and still exit with success, so silence is
        // required as well.
        EXPECT_EQ(run->out + run->err, "");
    }
}

TEST(DesktopEntry, TellsWhenTheDesktopSwitchedItOff) {
    // How the desktops record it: KDE adds Hidden, GNOME flips its own key.
    struct Case {
        std::string_view line;
        std::string_view becomes;
        bool disabled;
    };
    const std::vector<Case> cases{
        {"Terminal=false\n", "Terminal=false\nHidden=true\n", true},
        {"Terminal=false\n", "Terminal=false\nHidden = true\n", true},
        {"X-GNOME-Autostart-enabled=true\n", "X-GNOME-Autostart-enabled=false\n", true},
        {"Terminal=false\n", "Terminal=false\nHidden=false\n", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.becomes);
        std::string text = entry_text("/opt/host");
        // Replaces the first match only. Adding Hidden right after Terminal keeps it inside the
        // [Desktop Entry] group, where it counts. In the last case both strings are empty, so the
        // match is at 0 with length 0 and the text stays as written.
        text.replace(text.find(c.line), c.line.size(), c.becomes);
        const auto entry = read_login_item(LoginItemKind::xdg_autostart, text);
        EXPECT_TRUE(entry.ours);
        EXPECT_EQ(entry.disabled, c.disabled);
    }
    // Keys of another group and comments are not the entry's.
    const auto other = read_login_item(LoginItemKind::xdg_autostart,
                                       "[Desktop Entry]\nExec=tidewharf-host\n# Hidden=true\n"
                                       "[Desktop Action quit]\nHidden=true\nX-Tidewharf-Login-Item=true\n");
    EXPECT_FALSE(other.ours);
    EXPECT_FALSE(other.disabled);
    // There is no TryExec here, so the program is the Exec word as it stands, without being turned
    // into an absolute path.
    EXPECT_EQ(other.program, "tidewharf-host");
}

// The path holds a space and an ampersand. The space needs no quoting, because each argument has
// its own string element, but the ampersand must become &amp; to keep the XML valid.
TEST(LaunchAgent, IsAPropertyListThatRunsAtLoad) {
    auto text = login_item_text(LoginItemKind::launch_agent, "/Applications/Tidewharf Host.app/Contents/MacOS/a&b");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Label</key>\n"
              "\t<string>io.tidewharf.Host</string>\n"
              "\t<key>ProgramArguments</key>\n"
              "\t<array>\n"
              "\t\t<string>/Applications/Tidewharf Host.app/Contents/MacOS/a&amp;b</string>\n"
              "\t</array>\n"
              "\t<key>RunAtLoad</key>\n"
              "\t<true/>\n"
              "\t<key>ProcessType</key>\n"
              "\t<string>Interactive</string>\n"
              "\t<key>LimitLoadToSessionType</key>\n"
              "\t<string>Aqua</string>\n"
              "</dict>\n"
              "</plist>\n");
    EXPECT_EQ(login_item_file_name(LoginItemKind::launch_agent), "io.tidewharf.Host.plist");

    const auto entry = read_login_item(LoginItemKind::launch_agent, *text);
    EXPECT_TRUE(entry.ours);
    EXPECT_FALSE(entry.disabled);
    // Reading turns &amp; back into a plain ampersand, so the path can be compared with the
    // executable's own.
    EXPECT_EQ(entry.program, "/Applications/Tidewharf Host.app/Contents/MacOS/a&b");

    std::string disabled = *text;
    // The text has a single dict, so inserting before its end tag puts the key at the top level,
    // beside Label.
    disabled.insert(disabled.find("</dict>"), "\t<key>Disabled</key>\n\t<true/>\n");
    EXPECT_TRUE(read_login_item(LoginItemKind::launch_agent, disabled).disabled);

    std::string foreign = *text;
    // 17 is the length of io.tidewharf.Host, which occurs once in this text, as the Label.
    // Changing it alone makes the entry foreign, so the label is what marks a launch agent as
    // ours.
    foreign.replace(foreign.find("io.tidewharf.Host"), 17, "com.example.other");
    EXPECT_FALSE(read_login_item(LoginItemKind::launch_agent, foreign).ours);
}

// A newline would end the Exec line early and let the rest of the path be read as another line of
// the entry. The byte FF is not valid UTF-8, so the message shows U+FFFD in its place and stays
// valid text itself. An empty path is refused as not absolute.
TEST(LoginItemText, RefusesPathsThatCannotBeWrittenFaithfully) {
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases{
        {"tidewharf-host",
         "the executable's path \"tidewharf-host\" is not absolute, so the system could not find it at login"},
        {"", "the executable's path \"\" is not absolute, so the system could not find it at login"},
        {"/opt/new\nline", "the executable's path \"/opt/new\nline\" holds bytes that a login item cannot name"},
        {"/opt/\xff", "the executable's path \"/opt/\xEF\xBF\xBD\" holds bytes that a login item cannot name"},
    };
    // Both kinds must refuse with the same words, so the check does not depend on the format to be
    // written.
    for (const auto kind : {LoginItemKind::xdg_autostart, LoginItemKind::launch_agent}) {
        for (const auto& c : cases) {
            auto text = login_item_text(kind, c.path);
            ASSERT_FALSE(text.ok()) << c.path;
            EXPECT_EQ(text.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace tw::login_item
