#!/usr/bin/env python3
# Stands in for the app on its first start (while BM_HOLD_ONCE names no file yet): takes the remote
# inspector port that WebKitWebDriver chose for the app, bound and not listening, as another
# program's socket can on a busy machine, and then runs the real app (BM_REAL_APP) with the port
# still held, so the app cannot listen on it. Later starts run the app as it is.
import os
import socket
import sys

real = os.environ['BM_REAL_APP']
marker = os.environ['BM_HOLD_ONCE']
if not os.path.exists(marker):
    open(marker, 'w').close()
    host, port = os.environ['WEBKIT_INSPECTOR_SERVER'].rsplit(':', 1)
    held = socket.socket()
    held.bind((host, int(port)))
    held.set_inheritable(True)  # kept open across the exec below
os.execv(real, [real] + sys.argv[1:])
