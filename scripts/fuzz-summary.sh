#!/usr/bin/env bash
# Prints one table row per fuzz log written by scripts/fuzz.sh: executions,
# seconds, final coverage (cov, ft) and whether the run found anything.
#   scripts/fuzz-summary.sh WORK_DIR
set -eu
work="${1:?usage: scripts/fuzz-summary.sh WORK_DIR}"
echo "| Target | Executions | Time (s) | cov | ft | Findings |"
echo "|---|---:|---:|---:|---:|---|"
for log in "$work"/*.log; do
  target=$(basename "$log" .log)
  execs=$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  rate=$(grep -m1 '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
  secs=$(( ${execs:-0} / (${rate:-0} > 0 ? ${rate:-1} : 1) ))
  if grep -qE 'ERROR: |check failed|Test unit written' "$log"; then
    findings="see $log"
  elif [ -z "$execs" ]; then
    findings="running (at $(sed -n 's/^#\([0-9]*\).*/\1/p' <<< "$last") executions)"
    execs="-"
    secs="-"
  else
    findings="none"
  fi
  echo "| $target | $execs | $secs | ${cov:--} | ${ft:--} | $findings |"
done
