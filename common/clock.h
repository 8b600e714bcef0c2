#pragma once
// The one clock of the system: `now`, sessions, periods and cloud timings all read it,
// so tests can fix the time and move it.
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch, with fraction.
  virtual double epoch() const = 0;
};

class SystemClock : public Clock {
 public:
  double epoch() const override;
};

// A clock that stands still until moved.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double epoch = 0) : t_(epoch) {}
  double epoch() const override;
  void set(double epoch);
  void advance(double seconds);

 private:
  double t_;
};

// The clock in use (the system clock unless replaced).
const Clock& clock();
// Replaces the clock in use; nullptr restores the system clock.
void set_clock(std::shared_ptr<Clock> c);

// Seconds since the epoch of the clock in use.
double epoch_now();
// Whole seconds since the epoch (fraction dropped).
long long epoch_seconds();

// The local calendar time of an instant (whole seconds; the fraction is dropped).
std::tm local_tm(double epoch);
// Local time text "%Y-%m-%d %H:%M:%S" of an instant.
std::string time_text(double epoch);
// Local time text of the current second.
std::string now();
// Reads a local time text back to seconds since the epoch; nullopt when it is not a
// real time of that form.
std::optional<long long> parse_time_text(const std::string& text);

// Moves a time text by whole seconds on the wall clock, the way a naive local time
// moves (no daylight-saving shift): "2025-03-10 09:00:00" + 180 days keeps 09:00:00.
// nullopt when the text is not a time text or the result leaves years 1 to 9999.
std::optional<std::string> shift_time_text(const std::string& text, long long seconds);

// Days since 1970-01-01 of a calendar date, and back (proleptic Gregorian calendar).
long long days_from_civil(int y, int m, int d);
void civil_from_days(long long z, int& y, int& m, int& d);

}  // namespace tovra
