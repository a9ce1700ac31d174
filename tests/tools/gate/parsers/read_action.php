<?php
// What PHP reads as "action" from each query: one hex-encoded query a line on
// stdin, one JSON object a line on stdout. parse_str is the reader behind
// $_GET, with the same max_input_vars (Debian's php.ini: 1,000).
ini_set('display_errors', 'stderr');
error_reporting(E_ALL & ~E_WARNING);
while (($line = fgets(STDIN)) !== false) {
    $query = hex2bin(rtrim($line, "\n"));
    $read = [];
    parse_str($query === false ? '' : $query, $read);
    echo json_encode(['php' => $read['action'] ?? null],
                     JSON_INVALID_UTF8_SUBSTITUTE | JSON_PARTIAL_OUTPUT_ON_ERROR), "\n";
}
