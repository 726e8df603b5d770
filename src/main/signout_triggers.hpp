// Only for the end-to-end test that still includes this name; the triggers live in
// signin/triggers.hpp.
#pragma once
#include "signin/triggers.hpp"
