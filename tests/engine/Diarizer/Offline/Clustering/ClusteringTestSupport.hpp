#pragma once

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace clusteringtest {

// "LEVEL message" of every log line of the given categories while it lives.
class Log {
public:
    explicit Log(std::vector<std::string> categories) : categories_(std::move(categories)) {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            for (const auto& category : categories_) {
                if (entry.category != category) continue;
                std::lock_guard lock(mutex_);
                lines_.push_back(entry.message);
            }
        });
        platform::log::StandardError::setCapture([](std::string_view) {});
    }
    ~Log() {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::vector<std::string> categories_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::vector<std::vector<double>> gaussianRows(std::mt19937_64& random, std::size_t count, std::size_t dimension,
                                                     double spread = 1.0) {
    std::normal_distribution<double> gaussian(0, spread);
    std::vector<std::vector<double>> rows(count, std::vector<double>(dimension));
    for (auto& row : rows) {
        for (auto& value : row) value = gaussian(random);
    }
    return rows;
}

// Rows drawn around `centres` seeded centres, row i around centre i % centres.
inline std::vector<std::vector<double>> clusteredRows(std::mt19937_64& random, std::size_t count,
                                                      std::size_t dimension, std::size_t centres, double noise) {
    const auto middles = gaussianRows(random, centres, dimension);
    auto rows = gaussianRows(random, count, dimension, noise);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t l = 0; l < dimension; ++l) rows[i][l] += middles[i % centres][l];
    }
    return rows;
}

}  // namespace clusteringtest
