// The interface translations built into the program (":/langs/<code>.qm", where
// install_translators looks). Registered once before the first language is set, in batch and
// window mode alike; registering again does nothing. Any thread before the core exists.
#pragma once

void register_translations();
