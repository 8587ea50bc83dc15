% Runs the series_requests(count, seed, parity) through vantrix_exchange and
% prints "request e0 e1 ..." for each, then "exchanges N wrong W errors E".
% Alone on the server (other_seed empty) every answer must be the
% emulator's answer to its own request. Beside a second series
% (other_seed, other_count: the other process's) an answer may also be one
% to the other series' requests: the block holds one package, and the
% other process may post between this one's reply and its fetch.
% With go_file given, waits for that file to exist before the first
% exchange (after printing "ready").
function exchange_series(count, seed, parity, other_seed, other_count, go_file)
  requests = series_requests(count, seed, parity);
  allowed = {};
  if (nargin >= 5 && ! isempty(other_seed))
    others = series_requests(other_count, other_seed, 1 - parity);
    allowed = cellfun(@emulator_answer, others, "UniformOutput", false);
  end
  if (nargin >= 6)
    printf("ready\n");
    fflush(stdout);
    while (! exist(go_file, "file"))
      pause(0.005);
    end
  end
  wrong = 0;
  errors = 0;
  own = 0;
  for k = 1:count
    request = requests{k};
    printf("request%s\n", sprintf(" %d", request));
    try
      answer = vantrix_exchange(request);
    catch err
      errors = errors + 1;
      fprintf(stderr, "exchange %d %s: %s: %s\n", k, mat2str(request), err.identifier, ...
              err.message);
      continue;
    end
    expected = emulator_answer(request);
    if (isequal(answer, expected) && isa(answer, "double"))
      own = own + 1;
    elseif (! any(cellfun(@(a) isequal(a, answer), allowed)))
      wrong = wrong + 1;
      fprintf(stderr, "exchange %d %s: answer %s, expected %s\n", k, mat2str(request), ...
              mat2str(answer), mat2str(expected));
    end
  end
  printf("exchanges %d wrong %d errors %d\n", count, wrong, errors);
  fprintf(stderr, "own answers %d of %d\n", own, count);
end
