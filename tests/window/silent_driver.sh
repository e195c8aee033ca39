#!/usr/bin/env bash
# silent_driver.sh — stands in for tallowick-window-driver as a window that stops answering: it
# sends one line, takes its answer and then sends nothing more, so that chip_strip.sh's own limit
# can be seen to end the run with a failure that says so.
echo "connecting"
read -r _
exec sleep 600
