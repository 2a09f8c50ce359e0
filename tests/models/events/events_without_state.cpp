// testEventsNoState: the event model without states.
#define TEST_EVENT_STATES 0
#include "tests/models/events/event_model.h"
