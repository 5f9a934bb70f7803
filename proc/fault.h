// How a fault in a process ends: the process layer's answers to the fatal
// error path and the double-fault task below it, registered by mt_init.
#pragma once

void process_faults_register();
