#!/usr/bin/env bash
# Desktop suite: the real executable in its WebKit window under Xvfb, driven over WebDriver.
echo "desktop: no tests yet"
