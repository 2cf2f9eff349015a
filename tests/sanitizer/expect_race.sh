#!/usr/bin/env bash
# Runs the deliberate race program under ThreadSanitizer with the given suppressions and checks
# the outcome: a case with a race must end in a report naming our racing write (the sanitizer's
# exit status 66), the ordered case must end clean.
# Usage: expect_race.sh PROGRAM SUPPRESSIONS CASE
set -uo pipefail
program=$1 suppressions=$2 case=$3
out=$(TSAN_OPTIONS="halt_on_error=0:exitcode=66:suppressions=$suppressions:print_suppressions=0" \
  timeout 120 "$program" "$case" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$case" = none ]; then
  if [ "$rc" != 0 ] || grep -q 'WARNING: ThreadSanitizer' <<<"$out"; then
    echo "expect_race: the ordered case is not clean (exit status $rc)"
    exit 1
  fi
  exit 0
fi
if [ "$rc" != 66 ]; then
  echo "expect_race: no report for the race through $case (exit status $rc): the suppressions hide it"
  exit 1
fi
if ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$out" || ! grep -q 'write_in_callback' <<<"$out" ||
  ! grep -q 'write_after_the_callback' <<<"$out"; then
  echo "expect_race: the report does not name both racing writes"
  exit 1
fi
echo "expect_race: the race through $case is reported"
