#include "codec_error.hpp"
