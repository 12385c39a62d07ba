// The program driver: the digit count and the sizes derived from it, the nine
// buffers of a run, the radix choice, the AGM computation of pi, the result file and
// the run itself. main() only hands its arguments and the console to run_program.
//
// Everything that grows with the run is allocated by allocate_buffers, once, before
// the computation; nothing here allocates afterwards.
//
// This header is the layer's public one and includes its parts:
//   exit_status.h   the exit statuses of the program
//   command_line.h  the digit count, the prompted answer and the command line
//   sizes.h         the sizes derived from the count, the nine buffers and the clock
//   radix.h         the radix choice and the length and radix of a run
//   memory_limit.h  the memory available to a run
//   platform_machine.h  the system's memory and processors, aligned blocks
//   platform_file.h     the system's side of the result file and of the end signals
//   agm.h           the computation of pi
//   proven.h        the decimals the error bound clears
//   result_file.h   the result file and its temporary file
//   run.h           the exit status of a computation and the whole program
#pragma once

#include "driver/agm.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/memory_limit.h"
#include "driver/platform_file.h"
#include "driver/platform_machine.h"
#include "driver/proven.h"
#include "driver/radix.h"
#include "driver/result_file.h"
#include "driver/run.h"
#include "driver/sizes.h"
