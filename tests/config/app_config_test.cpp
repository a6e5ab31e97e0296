#include "config/app_config.h"

#include <gtest/gtest.h>

namespace tw::config {
namespace {

TEST(AppConfigFile, DefaultsWriteExactlyTheNineKeys) {
    EXPECT_EQ(to_file_text(AppConfig{}),
              "{\n"
              "  \"remote_relay_url\": \"\",\n"
              "  \"auto_start\": false,\n"
              "  \"auto_restart\": false,\n"
              "  \"start_minimized\": false,\n"
              "  \"launch_at_startup\": false,\n"
              "  \"setup_completed\": false,\n"
              "  \"bridge_path\": null,\n"
              "  \"log_level\": \"info\",\n"
              "  \"auto_check_updates\": true\n"
              "}");
}

TEST(AppConfigFile, WritesNonAsciiAsUtf8AndEscapesOnlyWhatJsonRequires) {
    AppConfig config;
    config.remote_relay_url = "wss://中继.example/a\"b\\c\td";
    config.bridge_path = "/Users/me/桥";
    config.auto_restart = true;
    const std::string text = to_file_text(config);
    EXPECT_NE(text.find("\"remote_relay_url\": \"wss://中继.example/a\\\"b\\\\c\\td\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"bridge_path\": \"/Users/me/桥\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"auto_restart\": true,\n"), std::string::npos);

    auto back = parse_file_text(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, config);
}

struct ReadCase {
    const char* name;
    std::string text;
    bool usable;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, DecideWhetherTheFileIsUsable) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_file_text(c.text).ok(), c.usable) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingRules,
    ::testing::Values(
        ReadCase{"empty object", "{}", true}, ReadCase{"surrounding whitespace", " \n{}\n\t", true},
        ReadCase{"unknown key of any type", R"({"theme": [1, {"x": null}]})", true},
        ReadCase{"unknown key twice", R"({"theme": 1, "theme": 2})", true},
        ReadCase{"bridge_path null", R"({"bridge_path": null})", true},
        ReadCase{"nested known name is not a duplicate",
                 R"({"extra": {"auto_start": 1, "auto_start": 2}, "auto_start": true})", true},
        ReadCase{"known key twice", R"({"auto_start": true, "auto_start": true})", false},
        ReadCase{"known key twice, different values", R"({"log_level": "info", "log_level": "debug"})", false},
        ReadCase{"bool as string", R"({"auto_start": "yes"})", false},
        ReadCase{"bool as number", R"({"setup_completed": 1})", false},
        ReadCase{"url as number", R"({"remote_relay_url": 5})", false},
        ReadCase{"null url", R"({"remote_relay_url": null})", false},
        ReadCase{"null bool", R"({"start_minimized": null})", false},
        ReadCase{"null log level", R"({"log_level": null})", false},
        ReadCase{"auto_check_updates as string", R"({"auto_check_updates": "false"})", false},
        ReadCase{"auto_check_updates twice", R"({"auto_check_updates": true, "auto_check_updates": false})", false},
        ReadCase{"bridge_path number", R"({"bridge_path": 3})", false},
        ReadCase{"not json", "remote_relay_url=wss://x", false}, ReadCase{"empty text", "", false},
        ReadCase{"two values", "{} {}", false}, ReadCase{"trailing comma", R"({"auto_start": true,})", false},
        ReadCase{"array", "[]", false}, ReadCase{"string", "\"{}\"", false},
        ReadCase{"comment", "// settings\n{}", false}, ReadCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
        ReadCase{"invalid utf-8 in a string", "{\"log_level\": \"\xFF\"}", false},
        ReadCase{"truncated", "{\n  \"remote_relay_url\": \"wss://x\",\n  \"auto_st", false},
        ReadCase{"unknown key nested 127 deep", "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", true},
        ReadCase{"unknown key nested 100000 deep",
                 "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", false}));

TEST(AppConfigFile, MissingKeysTakeTheirDefaults) {
    auto config = parse_file_text(R"({"remote_relay_url": "wss://relay.example"})");
    ASSERT_TRUE(config.ok());
    AppConfig expected;
    expected.remote_relay_url = "wss://relay.example";
    EXPECT_EQ(*config, expected);
}

// A file saved before `auto_check_updates` existed keeps every value it
// holds and checks for updates; the next save writes the field last.
TEST(AppConfigFile, AFileWrittenBeforeAutoCheckUpdatesLoadsWithItOn) {
    const std::string older =
        "{\n  \"remote_relay_url\": \"wss://relay.example\",\n  \"auto_start\": true,\n  \"auto_restart\": false,\n"
        "  \"start_minimized\": true,\n  \"launch_at_startup\": false,\n  \"setup_completed\": true,\n"
        "  \"bridge_path\": null,\n  \"log_level\": \"info\"\n}";
    auto config = parse_file_text(older);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_TRUE(config->auto_check_updates);
    EXPECT_TRUE(config->auto_start);
    EXPECT_TRUE(config->start_minimized);
    EXPECT_EQ(to_file_text(*config), older.substr(0, older.size() - 2) + ",\n  \"auto_check_updates\": true\n}");

    config->auto_check_updates = false;
    auto back = parse_file_text(to_file_text(*config));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_FALSE(back->auto_check_updates);
}

TEST(AppConfigJson, WrongTypeErrorNamesTheKey) {
    auto config = from_json(Json::parse(R"({"auto_start": "yes"})"));
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().find("auto_start"), std::string::npos);
}

TEST(AppConfigJson, KeysComeInDeclarationOrder) {
    const Json json = to_json(AppConfig{});
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"remote_relay_url", "auto_start", "auto_restart", "start_minimized",
                                              "launch_at_startup", "setup_completed", "bridge_path", "log_level",
                                              "auto_check_updates"}));
}

}  // namespace
}  // namespace tw::config
