#pragma once

// The PNG reader and writers in one include.
#include "imageio/greyimage.h"
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
