// Text-to-speech through the speech-dispatcher tool.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace velun {

// "spd-say" when `which` finds it on the search path.
std::optional<std::string> find_spd_say();
// The whole number handed to the tool's "-r".
std::int32_t speech_rate_value(float rate);
// The speaking command's arguments after the program name, for an already cut text.
std::vector<std::string> speak_arguments(const std::string& text,
                                         const std::optional<std::string>& lang, float rate);

// Main thread only: the answer is probed once and cached.
bool tts_available();
void tts_stop();
fw::Status tts_speak(const std::string& text, const std::optional<std::string>& lang,
                     std::optional<double> rate);

}  // namespace velun
