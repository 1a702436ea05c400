#include "protocol/message_format.h"

namespace tidewell {}  // namespace tidewell
