#pragma once

// The serial ports the window tests see: no system ports at all, and only
// the simulated instruments a test attaches (under a path listed in
// ORVABSL_EXTRA_PORTS, so that the port list shows them). Installed by
// gui_test_main for every test, so that no test depends on the ports of the
// machine it runs on.

class SimPortProvider;

SimPortProvider& GuiTestPorts();
