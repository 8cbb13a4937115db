/*
 * Holds process-wide output state: gathering starts on, with no hand-over set until assigned.
 */
#include "rt/output/hand_over.hpp"

namespace rt {
namespace {
bool gathering = true;
}

HandOver* run_hand_over = nullptr;

bool gathering_on() { return gathering; }
void set_gathering(bool on) { gathering = on; }

}  // namespace rt
