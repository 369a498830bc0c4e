// The CoreFoundation subset of the platform stand-in, in one include:
// objects and reference counting, strings, numbers, data, dictionaries,
// arrays, URLs, bundles, property lists, run loops and timers.
#pragma once

#include "platform/cf_base.h"
#include "platform/cf_bundle.h"
#include "platform/cf_collections.h"
#include "platform/cf_property_list.h"
#include "platform/cf_run_loop.h"
#include "platform/cf_values.h"
