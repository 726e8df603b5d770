#include "main/tts.hpp"

#include <sys/wait.h>
#include <cmath>

#include "main/child_process.hpp"
#include "main/text.hpp"
#include "utf8_text.hpp"

namespace velun {

namespace {

constexpr std::size_t MAX_SPOKEN_CODE_POINTS = 400;

struct TtsProbe {
    bool probed = false;
    bool available = false;
};
// Read and written on the main thread only.
TtsProbe TTS_AVAILABLE;

void run_cancel(const std::string& program) {
    auto pid = start_child({program, "-C"}, ChildOutput::Inherit);
    if (pid) wait_child(*pid);
}

}  // namespace

std::optional<std::string> find_spd_say() {
    auto pid = start_child({"which", "spd-say"}, ChildOutput::Null);
    if (!pid) return std::nullopt;
    int status = wait_child(*pid);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::string("spd-say");
}

std::int32_t speech_rate_value(float rate) {
    if (rate < 0.1f) rate = 0.1f;
    if (rate > 2.0f) rate = 2.0f;
    float scaled = (rate - 1.0f) * 100.0f;
    auto value = static_cast<std::int32_t>(std::round(scaled));
    if (value < -100) value = -100;
    if (value > 100) value = 100;
    return value;
}

std::vector<std::string> speak_arguments(const std::string& text,
                                         const std::optional<std::string>& lang, float rate) {
    std::vector<std::string> args{"-r", std::to_string(speech_rate_value(rate))};
    if (lang) {
        args.push_back("-l");
        args.push_back(lang->substr(0, lang->find_first_of("-_")));
    }
    // A text that starts with "-" must be spoken, never read as options.
    args.push_back("--");
    args.push_back(text);
    return args;
}

bool tts_available() {
    if (!TTS_AVAILABLE.probed) {
        TTS_AVAILABLE.available = find_spd_say().has_value();
        TTS_AVAILABLE.probed = true;
    }
    return TTS_AVAILABLE.available;
}

void tts_stop() {
    if (auto program = find_spd_say()) run_cancel(*program);
}

fw::Status tts_speak(const std::string& text, const std::optional<std::string>& lang,
                     std::optional<double> rate) {
    auto program = find_spd_say();
    if (!program) return fw::fail("no tts backend");
    std::string cut(first_code_points(text, MAX_SPOKEN_CODE_POINTS));
    if (trim_unicode_space(cut).empty()) return {};
    run_cancel(*program);

    std::vector<std::string> argv{*program};
    for (auto& a : speak_arguments(cut, lang, static_cast<float>(rate.value_or(1.0))))
        argv.push_back(std::move(a));
    return start_detached(argv, ChildOutput::Null);
}

}  // namespace velun
