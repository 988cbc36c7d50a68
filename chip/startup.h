// The start-up code (chip/runtime/startup.S) calls main after initialising
// the globals. In a freestanding build main is an ordinary function, so it is
// given C linkage here for the start-up code to find it. Never returns in the
// images; should it return, the start-up code spins.
#pragma once

extern "C" int main();
