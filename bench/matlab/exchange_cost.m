% Times CALLS exchanges of REQUEST through vantrix_exchange, and as many by
% the raw loop (vantrix(1, ...), then vantrix(2) with three outputs until
% the reply is stored), and prints the median of each in microseconds:
% "vantrix_exchange <us>" and "raw loop <us>". EXPECTED is the answer.
function status = exchange_cost(request, expected, calls)
  status = 1;
  exchange = zeros(1, calls);
  for k = 1:calls
    started = tic;
    answer = vantrix_exchange(request);
    exchange(k) = toc(started);
    if ~isequal(answer, expected)
      fprintf('vantrix_exchange returned %s, not %s\n', mat2str(answer), mat2str(expected));
      return;
    end
  end
  raw = zeros(1, calls);
  for k = 1:calls
    started = tic;
    r = vantrix(1, request);
    answered = 0;
    while r == 0 && ~answered
      [r, row, answered] = vantrix(2);
    end
    raw(k) = toc(started);
    if r ~= 0 || ~isequal(row, expected)
      fprintf('the raw loop returned %d and %s, not %s\n', r, mat2str(row), mat2str(expected));
      return;
    end
  end
  fprintf('vantrix_exchange %.1f\n', median(exchange) * 1e6);
  fprintf('raw loop %.1f\n', median(raw) * 1e6);
  status = 0;
end
