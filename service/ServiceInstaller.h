// Installation and removal of the service.
#pragma once

void CreateServiceEntry();
// Stops a running instance (polling every 500 ms, at most 30 s) and deletes the service.
void RemoveServiceEntry();
