#!/bin/sh
# Send to Vanteo: the selected files go to the library with a note.
exec vanteo-share "$@"
