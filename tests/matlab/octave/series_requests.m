% COUNT mixed short (command 17) and long (command 18) requests, the same
% for the same SEED. Every first payload byte has the parity PARITY (0 or
% 1), so that the requests of two series with different parities never
% coincide.
function requests = series_requests(count, seed, parity)
  state = seed;
  requests = cell(1, count);
  for k = 1:count
    [state, kind] = next(state);
    [state, size_draw] = next(state);
    if (mod(kind, 3) == 0)
      command = 18;
      % Mostly short payloads, and now and then up to the longest.
      if (mod(size_draw, 4) == 0)
        n = 1 + mod(floor(size_draw / 4), 128);
      else
        n = 1 + mod(size_draw, 6);
      end
    else
      command = 17;
      n = 1 + mod(size_draw, 3);
    end
    payload = zeros(1, n);
    for i = 1:n
      [state, value] = next(state);
      payload(i) = mod(value, 256);
    end
    payload(1) = 2 * floor(payload(1) / 2) + parity;
    requests{k} = vantrix_request(command, payload);
  end
end

% Park-Miller: exact in doubles.
function [state, value] = next(state)
  state = mod(state * 16807, 2147483647);
  value = state;
end
