/*
 * Holds the storage for the one module that all passes share.
 */
#include "reader/mod_state.h"

mod_state mod;
