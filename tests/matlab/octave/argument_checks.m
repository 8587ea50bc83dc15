% The argument, package and version checks of vantrix, run in Octave against
% the real extension with no server running: every call either fails a check
% or reaches the channel and finds no server. Returns the number of failing
% cases (0 when all pass), for exit().
function failures = argument_checks()
  banner = "\nVantrix\n=============\nVersion: 1.00.\nDate: 9 November 2012.\n";
  few = "\nTo few input arguments\n";
  few_send = "\nTo few input arguments.\n";
  not_double = "\nThe first input argument is not a double.\n";
  not_scalar = "\nThe first input argument is not a scalar.\n";
  wrong_mode = "\nWrong numerical value of the first argument.\n";
  mismatch = "\nFirst and second argument mismatch.\n";
  too_many = "\nTo many input arguments\n";
  too_long = "\nToo long data package.\n";
  too_short = "\nToo short data package.\n";
  incorrect = "\nIncorrect data package.\n";
  element = @(k) sprintf("Vector element %d is larger then 255.\n", k);
  no_server = "StartClient() failed.\n";

  longest = [17 128 zeros(1, 128) 145];   % 131 elements, the most there is
  too_big = [17 129 zeros(1, 129) 146];   % 132 elements

  % name, arguments, text printed, result
  cases = {
    "no argument",               {},                       few,                            1;
    "text mode",                 {"abc"},                  not_double,                     1;
    "text mode and a package",   {"abc", [17 1 65 83]},    [not_double mismatch],          1;
    "int32 mode",                {int32(4)},               not_double,                     1;
    "single mode",               {single(4)},              not_double,                     1;
    "logical mode",              {true},                   not_double,                     1;
    "cell mode",                 {{4}},                    not_double,                     1;
    "sparse mode",               {sparse(4)},              not_double,                     1;
    "version",                   {4},                      banner,                         4;
    "version, truncated",        {4.99},                   banner,                         4;
    "version from a vector",     {[4 7]},                  banner,                         4;
    "version from complex",      {complex(4, 9)},          banner,                         4;
    "version and a package",     {4, [17 1 65 83]},        [banner mismatch],              1;
    "version, three arguments",  {4, 1, 2},                [banner mismatch too_many],     1;
    "vector mode",               {[2 3]},                  not_scalar,                     1;
    "empty mode",                {[]},                     not_scalar,                     1;
    "send without package",      {1},                      few_send,                       1;
    "mode 5",                    {5},                      wrong_mode,                     1;
    "mode 0",                    {0},                      wrong_mode,                     1;
    "mode -1",                   {-1},                     wrong_mode,                     1;
    "mode 0.5",                  {0.5},                    wrong_mode,                     1;
    "mode NaN",                  {NaN},                    wrong_mode,                     1;
    "mode Inf",                  {Inf},                    wrong_mode,                     1;
    "mode -Inf",                 {-Inf},                   wrong_mode,                     1;
    "mode 2^31",                 {2^31},                   wrong_mode,                     1;
    "mode 2^32 + 1",             {2^32 + 1},               wrong_mode,                     1;
    "mode -2^31 - 0.5",          {-2^31 - 0.5},            wrong_mode,                     1;
    "mode 1e300",                {1e300},                  wrong_mode,                     1;
    "receive with a package",    {2, [17 1 65 83]},        mismatch,                       1;
    "shutdown with a package",   {3, 1},                   mismatch,                       1;
    "text package",              {1, "abcd"},              mismatch,                       1;
    "int32 package",             {1, int32([17 1 65 83])}, mismatch,                       1;
    "sparse package",            {1, sparse([17 1 65 83])}, mismatch,                      1;
    "large sparse package",      {1, sparse(1, 100000, 17)}, mismatch,                     1;
    "three arguments",           {1, [17 1 65 83], 0},     too_many,                       1;
    "bad mode, three arguments", {7, 1, 2},                [wrong_mode mismatch too_many], 1;
    "wrong checksum",            {1, [17 1 65 84]},        incorrect,                      1;
    "wrong length element",      {1, [17 2 65 83]},        incorrect,                      1;
    "wrong command",             {1, [19 1 65 85]},        incorrect,                      1;
    "NaN length element",        {1, [17 NaN 65 83]},      incorrect,                      1;
    "NaN command",               {1, [NaN 1 65 83]},       incorrect,                      1;
    "element 300",               {1, [17 1 300 62]},       element(3),                     1;
    "element 256",               {1, [17 1 256 18]},       element(3),                     1;
    "element 65536",             {1, [17 1 65536 82]},     element(3),                     1;
    "element -1",                {1, [17 1 -1 17]},        element(3),                     1;
    "element NaN",               {1, [17 1 NaN 83]},       element(3),                     1;
    "element Inf",               {1, [17 1 Inf 83]},       element(3),                     1;
    "element -Inf",              {1, [17 1 -Inf 83]},      element(3),                     1;
    "checksum 300",              {1, [17 1 65 300]},       element(4),                     1;
    "first bad element only",    {1, [17 1 300 400]},      element(3),                     1;
    "-0.5 truncates to 0",       {1, [17 1 -0.5 17]},      incorrect,                      1;
    "2x4 read by columns",       {1, [17 300 0 0; 1 62 0 0]}, element(3),                 1;
    "132 elements",              {1, too_big},             too_long,                       1;
    "132 elements, bad length",  {1, [too_big(1) 5 too_big(3:end)]}, [too_long incorrect], 1;
    "200 zeros",                 {1, zeros(1, 200)},       [too_long incorrect],           1;
    "[17 0 17]",                 {1, [17 0 17]},           too_short,                      1;
    "[17 1 65]",                 {1, [17 1 65]},           [too_short incorrect],          1;
    "[19 0 19]",                 {1, [19 0 19]},           [too_short incorrect],          1;
    "[17 -1]",                   {1, [17 -1]},             too_short,                      1;
    "[17]",                      {1, 17},                  too_short,                      1;
    "empty package",             {1, []},                  too_short,                      1;
    "empty 0x5 package",         {1, zeros(0, 5)},         too_short,                      1;
    % Requests that pass every check reach the channel, where no server is.
    "valid short request",       {1, [17 1 65 83]},        no_server,                      1;
    "values truncated",          {1, [17 1 65.9 83.2]},    no_server,                      1;
    "mode 1.7 sends",            {1.7, [17 1 65 83]},      no_server,                      1;
    "column request",            {1, [17; 1; 65; 83]},     no_server,                      1;
    "complex request, real parts", {1, [17 1 65 83] + 5i}, no_server,                      1;
    "checksum wraps",            {1, [18 2 200 100 64]},   no_server,                      1;
    "-0.5 as element 0",         {1, [17 1 -0.5 18]},      no_server,                      1;
    "131 elements",              {1, longest},             no_server,                      1;
    "receive",                   {2},                      no_server,                      1;
    "receive, mode 2.7",         {2.7},                    no_server,                      1;
    "shutdown",                  {3},                      no_server,                      1;
    "shutdown, mode 3.99",       {3.99},                   no_server,                      1;
  };

  failures = 0;
  for k = 1:rows(cases)
    [name, args, printed, result] = cases{k, :};
    problems = check_call(args, printed, result);
    failures += report(name, problems);
  end
  % Three outputs: the same message, result and second output, and a third
  % that is 0, since no call here fetched a package.
  for k = 1:rows(cases)
    [name, args, printed, result] = cases{k, :};
    failures += report([name ", three outputs"], check_call(args, printed, result, true));
  end

  % Output slots: the first is always set, the second only when asked for.
  problems = {};
  printed = evalc("vantrix(4);");
  if (! strcmp(printed, banner) || ! isequal(ans, 4))
    problems{end + 1} = "no output requested: ans is not 4 after the banner";
  end
  printed = evalc("only = vantrix(5);");
  if (! strcmp(printed, wrong_mode) || ! isequal(only, 1))
    problems{end + 1} = "one output requested: not the result 1";
  end
  printed = evalc("[r, row, answered] = vantrix(4);");
  if (! strcmp(printed, banner) || ! isequal(r, 4) || ! isequal(row, []) || ! isequal(answered, 0))
    problems{end + 1} = "three outputs requested: not 4, [] and 0 after the banner";
  end
  failures += report("output slots", problems);

  if (failures == 0)
    printf("argument checks passed\n");
  end
end

% Calls vantrix(args{:}) with two outputs (three with `three`) and compares
% what it printed and returned with what is expected; a third output must
% be the double 0, since no call here fetches a package.
function problems = check_call(args, printed, result, three = false)
  problems = {};
  got_answered = 0;
  try
    if (three)
      got_printed = evalc("[got_result, got_row, got_answered] = vantrix(args{:});");
    else
      got_printed = evalc("[got_result, got_row] = vantrix(args{:});");
    end
  catch err
    problems{end + 1} = ["raised an error: " err.message];
    return;
  end
  if (! strcmp(got_printed, printed))
    problems{end + 1} = sprintf("printed %s, expected %s", quoted(got_printed), quoted(printed));
  end
  if (! (isa(got_result, "double") && isreal(got_result) && isequal(size(got_result), [1 1])))
    problems{end + 1} = sprintf("result is a %s %s, not a 1x1 double", ...
                                mat2str(size(got_result)), class(got_result));
  elseif (got_result != result)
    problems{end + 1} = sprintf("result %g, expected %g", got_result, result);
  end
  if (! (isa(got_row, "double") && isequal(size(got_row), [0 0])))
    problems{end + 1} = sprintf("second output is a %s %s, not a 0x0 double", ...
                                mat2str(size(got_row)), class(got_row));
  end
  if (! (isa(got_answered, "double") && isreal(got_answered) && isequal(got_answered, 0)))
    problems{end + 1} = sprintf("third output is a %s %s, not the double 0", ...
                                class(got_answered), mat2str(got_answered));
  end
end

function text = quoted(s)
  text = ["\"" strrep(s, "\n", "\\n") "\""];
end
