#include "ColorTestUtil.h"
