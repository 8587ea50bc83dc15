% vantrix_request and the checks vantrix_exchange makes before it posts,
% run in Octave with no server: a call that passed its checks would reach
% the module and fail with vantrix:noServer, so each bad call shows that it
% was refused before anything was posted. Returns the number of failing
% cases (0 when all pass), for exit().
function failures = request_checks()
  bad = "vantrix:badRequest";
  none = "vantrix:noServer";
  longest = [17 128 zeros(1, 128) 145];

  % name, command, payload, the request built (or the error identifier)
  built = {
    "short",                     17,        65,               [17 1 65 83];
    "long, checksum wraps",      18,        [200 100],        [18 2 200 100 64];
    "uint8 payload",             17,        uint8(65),        [17 1 65 83];
    "uint8 command, column",     uint8(18), [200; 100],       [18 2 200 100 64];
    "single payload",            17,        single([0 255]),  [17 2 0 255 18];
    "int16 payload",             18,        int16(7),         [18 1 7 26];
    "sparse payload",            17,        sparse([1 2]),    [17 2 1 2 22];
    "matrix in column order",    17,        [1 3; 2 4],       [17 4 1 2 3 4 31];
    "128 values",                17,        zeros(1, 128),    longest;
    "128 values of 255",         18,        255 * ones(1, 128), [18 128 255 * ones(1, 128) mod(18 + 128 + 255 * 128, 256)];
    "command 19",                19,        65,               bad;
    "command 0",                 0,         65,               bad;
    "command 17.5",              17.5,      65,               bad;
    "command NaN",               NaN,       65,               bad;
    "command Inf",               Inf,       65,               bad;
    "command -17",               -17,       65,               bad;
    "two commands",              [17 18],   65,               bad;
    "empty command",             [],        65,               bad;
    "text command",              "A",       65,               bad;
    "logical command",           true,      65,               bad;
    "complex command",           17 + 1i,   65,               bad;
    "cell command",              {17},      65,               bad;
    "empty payload",             17,        [],               bad;
    "129 values",                17,        zeros(1, 129),    bad;
    "value 256",                 17,        256,              bad;
    "value -1",                  17,        -1,               bad;
    "value 1.5",                 17,        1.5,              bad;
    "value -0.5",                17,        -0.5,             bad;
    "value NaN",                 17,        NaN,              bad;
    "value Inf",                 17,        Inf,              bad;
    "value -Inf",                17,        -Inf,             bad;
    "last of many bad",          18,        [1 2 3 300],      bad;
    "text payload",              17,        "A",              bad;
    "logical payload",           17,        true,             bad;
    "complex payload",           17,        65 + 1i,          bad;
    "cell payload",              17,        {65},             bad;
    "int8 -1",                   17,        int8(-1),         bad;
    "struct payload",            17,        struct("a", 1),   bad;
  };
  failures = 0;
  for k = 1:rows(built)
    [name, command, payload, expected] = built{k, :};
    failures += report(["vantrix_request, " name], ...
                       outcome(@() vantrix_request(command, payload), expected));
  end
  failures += report("vantrix_request, one argument", outcome(@() vantrix_request(17), bad));
  failures += report("vantrix_request, no argument", outcome(@() vantrix_request(), bad));

  % name, arguments of vantrix_exchange, the error identifier
  refused = {
    "no argument",               {},                              bad;
    "wrong checksum",            {[17 1 65 84]},                  bad;
    "wrong length element",      {[17 2 65 83]},                  bad;
    "fractional length element", {[17 1.5 65 83]},                bad;
    "wrong command",             {[19 1 65 85]},                  bad;
    "value 300",                 {[17 1 300 62]},                 bad;
    "checksum 300",              {[17 1 65 300]},                 bad;
    "fractional value",          {[17 1 65.5 83.5]},              bad;
    "value -1",                  {[17 1 -1 17]},                  bad;
    "value NaN",                 {[17 1 NaN 83]},                 bad;
    "three elements",            {[17 0 17]},                     bad;
    "empty",                     {[]},                            bad;
    "132 elements",              {[17 129 zeros(1, 129) 146]},    bad;
    "2x2 matrix",                {[17 65; 1 83]},                 bad;
    "text",                      {"abcd"},                        bad;
    "logical",                   {logical([1 1 1 1])},            bad;
    "complex",                   {[17 1 65 83] + 1i},             bad;
    "cell",                      {{17, 1, 65, 83}},               bad;
    "option without a value",    {[17 1 65 83], "Timeout"},       bad;
    "unknown option",            {[17 1 65 83], "Tmeout", 1},     bad;
    "option name not text",      {[17 1 65 83], 5, 1},            bad;
    "option name a char matrix", {[17 1 65 83], ["Ti"; "me"], 1}, bad;
    "time-out 0",                {[17 1 65 83], "Timeout", 0},    bad;
    "time-out -1",               {[17 1 65 83], "Timeout", -1},   bad;
    "time-out NaN",              {[17 1 65 83], "Timeout", NaN},  bad;
    "time-out Inf",              {[17 1 65 83], "Timeout", Inf},  bad;
    "time-out as text",          {[17 1 65 83], "Timeout", "1"},  bad;
    "two time-outs at once",     {[17 1 65 83], "Timeout", [1 2]}, bad;
    "complex time-out",          {[17 1 65 83], "Timeout", 1i},   bad;
    % Valid calls reach the module, and no server is running.
    "valid short request",       {[17 1 65 83]},                  none;
    "valid long request",        {[18 2 200 100 64]},             none;
    "longest request",           {longest},                       none;
    "column request",            {[17; 1; 65; 83]},               none;
    "int32 request",             {int32([17 1 65 83])},           none;
    "built request",             {vantrix_request(18, 1:128)},    none;
    "time-out in lower case",    {[17 1 65 83], "timeout", 0.5},  none;
    "time-out in upper case",    {[17 1 65 83], "TIMEOUT", 2},    none;
    "time-out as int8",          {[17 1 65 83], "Timeout", int8(3)}, none;
    "two time-outs, last counts", {[17 1 65 83], "Timeout", 1, "Timeout", 2}, none;
  };
  for k = 1:rows(refused)
    [name, args, expected] = refused{k, :};
    failures += report(["vantrix_exchange, " name], ...
                       outcome(@() vantrix_exchange(args{:}), expected));
  end

  if (failures == 0)
    printf("request checks passed\n");
  end
end

% Calls f and compares its result, or the identifier of its error, with the
% expected row or identifier. Nothing must be printed.
function problems = outcome(f, expected)
  problems = {};
  got = [];
  identifier = "";
  message = "";
  try
    printed = evalc("got = f();");
  catch err
    printed = "";
    identifier = err.identifier;
    message = err.message;
  end
  if (! isempty(printed))
    problems{end + 1} = ["printed " printed];
  end
  if (ischar(expected))
    if (! strcmp(identifier, expected))
      problems{end + 1} = sprintf("raised \"%s\" (%s), expected %s", identifier, message, ...
                                  expected);
    elseif (isempty(message) || message(end) != ".")
      problems{end + 1} = sprintf("the message \"%s\" is no sentence", message);
    end
  elseif (! isempty(identifier))
    problems{end + 1} = sprintf("raised %s: %s", identifier, message);
  elseif (! (isequal(got, expected) && isa(got, "double") && rows(got) == 1 && ! issparse(got)))
    problems{end + 1} = sprintf("gave %s %s, expected %s", class(got), mat2str(got), ...
                                mat2str(expected));
  end
end
