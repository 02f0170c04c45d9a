// The uploads the loopback service received, per document, against the upload
// queue's retry schedule.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "http_server.hpp"

namespace brelvano::testing {

// Program seconds after `from` (a program clock running at `clock_scale`).
using UploadTimes = std::map<std::string, std::vector<double>>;

// When each document (by file name) went up among `uploads`, from `from` on.
UploadTimes upload_times(const std::vector<Request>& uploads, std::chrono::steady_clock::time_point from,
                         double clock_scale);

// The documents that went up again sooner than the retry schedule allows (the n-th
// time again at least the n-th delay after the time before), each with its times.
std::vector<std::string> retry_schedule_breaks(const UploadTimes& times);

}  // namespace brelvano::testing
