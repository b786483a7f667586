# Reads several answers over one kept-alive connection with http.client and prints each as a
# JSON line. Usage: keepalive_client.py PORT PATH...
import http.client
import json
import sys

connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
for path in sys.argv[2:]:
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    print(json.dumps({"status": response.status, "reason": response.reason,
                      "headers": response.getheaders(), "body": body.decode("latin-1")}),
          flush=True)
connection.close()
