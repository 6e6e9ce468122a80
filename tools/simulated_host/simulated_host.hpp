// The simulated host: plays the host runtime for the library, the way a real
// host calls it. loader.hpp loads the library and calls into it; params.hpp
// holds the values given for parameters; records.hpp views the records the
// two share; routines.hpp serves the host routines and files; the session,
// host_session.hpp, drives it all.
#pragma once

#include "host_session.hpp"
