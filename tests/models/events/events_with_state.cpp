// testEvents: the event model with its one state, der(x) = 1.
#define TEST_EVENT_STATES 1
#include "tests/models/events/event_model.h"
