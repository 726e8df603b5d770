#include "main/init_script.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velun/settings.hpp>

using namespace std::string_literals;

namespace {

struct Case {
    std::string value;
    std::string literal;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"", R"("")"},
        {"https://care.velun.test/app/care-board?standalone=1&sv=1.0.0.13",
         R"("https://care.velun.test/app/care-board?standalone=1&sv=1.0.0.13")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"it's", R"("it's")"},
        {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
        {"a\0b"s, R"("a\0b")"},
        {"\0"s, R"("\0")"},
        {"\0"
         "12"s,
         R"("\u{0}12")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\u0085\u00a0", R"("\u{85}\u{a0}")"},
        {"\u200b\u200c\u200d\u200f\ufeff", R"("\u{200b}\u{200c}\u{200d}\u{200f}\u{feff}")"},
        {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
        {"\ue000\U0010fffd\u0378", R"("\u{e000}\u{10fffd}\u{378}")"},
        {"e\u0301", R"("e\u{301}")"},
        {"o\u20dd", R"("o\u{20dd}")"},
        {"سلام دنیا", R"("سلام دنیا")"},
        {"می‌خواهم", R"("می\u{200c}خواهم")"},
        {"بَ", R"("ب\u{64e}")"},
        {"€ ñ 日本 ۱۲۳", R"("€ ñ 日本 ۱۲۳")"},
        {"😀", R"("😀")"},
        {"👍🏽", R"("👍\u{1f3fd}")"},
        {"ﾊﾟ", R"("ﾊ\u{ff9f}")"},
    };
    return table;
}

std::string hex(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

}  // namespace

TEST(QuotedLiteral, EscapesExactlyWhatItMust) {
    for (const auto& c : cases()) {
        EXPECT_EQ(velun::quoted_literal(c.value), c.literal) << hex(c.value);
    }
}

TEST(QuotedLiteral, ReplacesInvalidUtf8ByteByByte) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<Case> table = {
        {"a\xff"
         "b",
         "\"a" + R + "b\""},
        {"\xc3", "\"" + R + "\""},
        {"\xe2\x82", "\"" + R + R + "\""},
        {"\xc0\xaf", "\"" + R + R + "\""},
        {"\xed\xa0\x80", "\"" + R + R + R + "\""},
        {"\xf4\x90\x80\x80", "\"" + R + R + R + R + "\""},
        {"\x80\"", "\"" + R + "\\\"\""},
    };
    for (const auto& c : table) {
        EXPECT_EQ(velun::quoted_literal(c.value), c.literal) << hex(c.value);
    }
}

// The literal must evaluate, even in strict code, to the very text it was made from.
TEST(QuotedLiteral, EvaluatesToTheOriginalInNode) {
    gchar* node = g_find_program_in_path("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    std::string script = "\"use strict\";\nconst values = [\n";
    for (const auto& c : cases()) script += velun::quoted_literal(c.value) + ",\n";
    script +=
        "];\nprocess.stdout.write(values.map((v) => Buffer.from(v, 'utf8').toString('hex'))"
        ".join('\\n'));\n";

    gchar* dir = g_dir_make_tmp("velun-literal-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string file = std::string(dir) + "/literals.js";
    ASSERT_TRUE(g_file_set_contents(file.c_str(), script.data(), static_cast<gssize>(script.size()),
                                    nullptr));
    const gchar* argv[] = {node, file.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    const gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                     &out, &err, &status, nullptr);
    g_remove(file.c_str());
    g_rmdir(dir);
    g_free(dir);
    g_free(node);
    ASSERT_TRUE(spawned);
    const std::string output = out ? out : "";
    const std::string errors = err ? err : "";
    g_free(out);
    g_free(err);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;

    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(output.substr(start, nl - start));
    }
    lines.push_back(output.substr(start));
    ASSERT_EQ(lines.size(), cases().size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], hex(cases()[i].value)) << cases()[i].literal;
    }
}

TEST(InitScript, MainWindowPrefixLines) {
    const std::string bridge(velun::embedded::bridge_js);
    ASSERT_FALSE(bridge.empty());
    EXPECT_EQ(velun::main_init_script("https://care.velun.test/app/x?q=\"1\"", "fa"),
              "window.__VL_PANEL_URL=\"https://care.velun.test/app/x?q=\\\"1\\\"\";\n"
              "window.__VL_BOOT_LANG=\"fa\";\n" +
                  bridge);
    EXPECT_EQ(velun::main_init_script("", ""),
              "window.__VL_PANEL_URL=\"\";\nwindow.__VL_BOOT_LANG=\"\";\n" + bridge);
}

TEST(InitScript, SecondaryWindowCarriesTheBuiltInStartAddress) {
    const std::string bridge(velun::embedded::bridge_js);
    EXPECT_EQ(velun::secondary_init_script(), "window.__VL_PANEL_URL=\"" +
                                                  std::string(velun::settings::PANEL_START_URL) +
                                                  "\";\n" + bridge);
}
