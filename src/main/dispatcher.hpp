// The shell's invoke handler: picks a page call's command by its exact name.
#pragma once
#include "framework/app.hpp"

namespace velun {

// True when the call was taken (answered now or by a started task); false leaves it
// unanswered for the framework's "not found".
bool dispatch_invoke(fw::Invoke&& call);

}  // namespace velun
